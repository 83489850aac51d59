#include "rpc/frame.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/stream_link.h"
#include "base/unique_fd.h"
#include "rpc/records.h"

namespace lumitrove::rpc {
namespace {

using base::Context;
using base::UniqueFd;
using namespace std::chrono_literals;

using base::testing::Link;
using base::testing::LinkKind;

std::string Header(uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
          static_cast<char>(n >> 24)};
}

// Runs `write` on a thread of its own while `read` runs here. Each side ends the other's wait
// when it fails, so a failure never leaves the other blocked; neither gives up on time alone,
// however slow the machine (the case's own time limit still ends a hang).
template <typename Read>
auto ReadWhileWriting(const std::function<bool(const Context&)>& write, const Read& read) {
  const Context writing = Context().WithCancel();
  const Context reading = Context().WithCancel();
  std::thread writer([&] {
    if (!write(writing)) reading.Cancel();
  });
  auto got = read(reading);
  if (!got.ok()) writing.Cancel();
  writer.join();
  return got;
}

// A response whose encoding is exactly size bytes.
std::string ResponseBodyOfSize(size_t size) {
  std::string head = R"({"id":1,"result":")", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'r') + tail;
}

class FrameLinkTest : public testing::TestWithParam<LinkKind> {};

TEST_P(FrameLinkTest, RecordsCrossInOrder) {
  Link link(GetParam());
  Request request{42, "lumitrove/vpn", "status", RawJson{R"({"a":"<"})"}};
  Response response{42, RawJson{"true"}, Error{"busy", "x"}};
  std::thread writer([&] {
    EXPECT_TRUE(WriteFrame(link.in.get(), request, Context()).ok());
    EXPECT_TRUE(WriteFrame(link.in.get(), response, Context()).ok());
    link.CloseIn();
  });
  Request got_request;
  Response got_response;
  ASSERT_TRUE(ReadFrame(link.out.get(), got_request, Context().WithTimeout(10s)).ok());
  ASSERT_TRUE(ReadFrame(link.out.get(), got_response, Context().WithTimeout(10s)).ok());
  auto end = ReadFrame(link.out.get(), got_request, Context().WithTimeout(10s));
  writer.join();
  // Raw arguments travel compacted and escaped by the wire rules.
  EXPECT_EQ(*Encode(got_request),
            R"({"id":42,"channel":"lumitrove/vpn","method":"status","args":{"a":"\u003c"}})");
  EXPECT_EQ(got_response, response);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(end.error().Is(base::Error::Kind::kEndOfStream));
}

// Every kind of link carries the largest body whole; one byte more is refused on either side.
TEST_P(FrameLinkTest, LargestBodyCrossesAndOneByteMoreIsRefused) {
  Link link(GetParam());
  const std::string largest = ResponseBodyOfSize(kMaxFrameBody);
  auto body = ReadWhileWriting(
      [&](const Context& ctx) {
        auto refused = WriteFrameBody(link.in.get(), ResponseBodyOfSize(kMaxFrameBody + 1), ctx);
        EXPECT_FALSE(refused.ok());
        if (!refused.ok()) {
          EXPECT_EQ(refused.error().text(), "RPC frame too large");
        }
        return WriteFrameBody(link.in.get(), largest, ctx).ok();
      },
      [&](const Context& ctx) { return ReadFrameBody(link.out.get(), ctx); });
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_TRUE(*body == largest) << "a body of " << body->size() << " bytes";

  // A header announcing one byte more is refused before any of the body is read.
  link.Put(Header(kMaxFrameBody + 1) + "{}");
  auto refused = ReadFrameBody(link.out.get(), Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "invalid RPC frame length");
  char rest[2];
  ASSERT_EQ(::read(link.out.get(), rest, 2), 2);
}

TEST_P(FrameLinkTest, FailedDecodeConsumesTheFrameOnly) {
  Link link(GetParam());
  for (std::string body : {"[1,2]", "not json", R"({"id":-1})", R"({"id":1,"channel":"ok"})"}) {
    link.Put(Header(static_cast<uint32_t>(body.size())) + body);
  }
  Request got{99, "kept", "kept", {}};
  for (int i = 0; i < 3; ++i) {
    auto status = ReadFrame(link.out.get(), got, Context());
    ASSERT_FALSE(status.ok()) << i;
    EXPECT_EQ(status.error().text().rfind("decode RPC frame: ", 0), 0u) << status.error().text();
    EXPECT_EQ(got.channel, "kept");
  }
  ASSERT_TRUE(ReadFrame(link.out.get(), got, Context()).ok());
  EXPECT_EQ(got, (Request{1, "ok", "", {}}));
}

TEST_P(FrameLinkTest, StreamEnds) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: the plain end of the stream
  };
  const Case cases[] = {
      {"", ""},
      {std::string("\x02\x00", 2), "truncated RPC frame header"},
      {Header(4) + "{}", "truncated RPC frame body"},
      {Header(kMaxFrameBody) + "{\"id\":1}", "truncated RPC frame body"},
      {Header(0) + "{}", "invalid RPC frame length"},
      {std::string("\xff\xff\xff\xff", 4), "invalid RPC frame length"},
  };
  for (const auto& c : cases) {
    Link link(GetParam());
    if (!c.bytes.empty()) link.Put(c.bytes);
    link.CloseIn();
    auto body = ReadFrameBody(link.out.get(), Context().WithTimeout(10s));
    ASSERT_FALSE(body.ok());
    if (c.error.empty()) {
      EXPECT_TRUE(body.error().Is(base::Error::Kind::kEndOfStream)) << body.error().text();
    } else {
      EXPECT_EQ(body.error().text(), c.error);
    }
  }
}

TEST_P(FrameLinkTest, FrameArrivingInPiecesIsReassembled) {
  Link link(GetParam());
  std::string frame = Header(2) + "{}";
  std::thread writer([&] {
    for (char c : frame) {
      std::this_thread::sleep_for(2ms);
      link.Put(std::string_view(&c, 1));
    }
  });
  auto body = ReadFrameBody(link.out.get(), Context().WithTimeout(10s));
  writer.join();
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body, "{}");
}

TEST_P(FrameLinkTest, ReadWakesWhenTheContextEnds) {
  Link link(GetParam());
  link.Put(std::string("\x05\x00", 2));  // a header that never completes
  auto expired = ReadFrameBody(link.out.get(), Context().WithTimeout(20ms));
  ASSERT_FALSE(expired.ok());
  EXPECT_TRUE(expired.error().Is(base::Error::Kind::kDeadlineExceeded)) << expired.error().text();

  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  auto canceled = ReadFrameBody(link.out.get(), ctx);
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().Is(base::Error::Kind::kCanceled)) << canceled.error().text();
}

TEST_P(FrameLinkTest, BodyThatStopsComingIsGivenUpAfterItsLimit) {
  Link link(GetParam());
  link.Put(Header(kMaxFrameBody) + "{");  // announced in full, one byte sent
  auto body = ReadFrameBody(link.out.get(), Context(), 20ms);
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(body.error().Is(base::Error::Kind::kDeadlineExceeded)) << body.error().text();
}

TEST_P(FrameLinkTest, WriteWakesWhenTheContextEnds) {
  Link link(GetParam());  // nobody reads, so the link fills up and the write has to wait
  std::string body(kMaxFrameBody, ' ');
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    pollfd p{link.out.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);  // the frame has begun to arrive
    ctx.Cancel();
  });
  auto status = WriteFrameBody(link.in.get(), body, ctx);
  canceller.join();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Is(base::Error::Kind::kCanceled)) << status.error().text();
}

INSTANTIATE_TEST_SUITE_P(Links, FrameLinkTest, testing::ValuesIn(base::testing::kAllLinkKinds),
                         base::testing::LinkKindName);

TEST(FrameTest, BodyOnTheWireIsTheEncodedRecord) {
  Link link(LinkKind::kSocket);
  Response response{0, {}, Error{"refused", "a<b"}};
  ASSERT_TRUE(WriteFrame(link.in.get(), response, Context()).ok());
  std::string want = R"({"id":0,"result":null,"error":{"code":"refused","message":"a\u003cb"}})";
  std::string got(4 + want.size(), '\0');
  ASSERT_EQ(::read(link.out.get(), got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, Header(static_cast<uint32_t>(want.size())) + want);
  EXPECT_FALSE(link.OutReadable());
}

// The limit holds for the encoded record: what encodes to one byte more is never sent. Whether
// a body crosses whole depends on the link, which the link tests above cover.
TEST(FrameTest, LargestRecordCrossesAndOneByteMoreIsRefused) {
  Link link(LinkKind::kSocket);
  const std::string head = R"({"id":1,"result":)";
  // A response whose encoding is exactly size bytes, built without decoding that much JSON.
  auto of_size = [&](size_t size) {
    return Response{1, RawJson{"\"" + std::string(size - head.size() - 3, 'r') + "\""}, {}};
  };
  Response got;
  auto status = ReadWhileWriting(
      [&](const Context& ctx) {
        auto refused = WriteFrame(link.in.get(), of_size(kMaxFrameBody + 1), ctx);
        EXPECT_FALSE(refused.ok());
        if (!refused.ok()) {
          EXPECT_EQ(refused.error().text(), "RPC frame too large");
        }
        return WriteFrame(link.in.get(), of_size(kMaxFrameBody), ctx).ok();
      },
      [&](const Context& ctx) { return ReadFrame(link.out.get(), got, ctx); });
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(got.result.text.size(), kMaxFrameBody - head.size() - 1);
  EXPECT_FALSE(link.OutReadable()) << "the refused record wrote nothing";
}

TEST(FrameTest, WritingToAClosedPeerFails) {
  Link link(LinkKind::kSocket);
  link.out.Reset();
  auto status = WriteFrame(link.in.get(), Request{1, "c", "m", {}}, Context());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sys_errno(), EPIPE);
}

TEST(FrameTest, EncodingErrorWritesNothing) {
  Link link(LinkKind::kSocket);
  auto status = WriteFrame(link.in.get(), Response{1, RawJson{"{broken"}, {}}, Context());
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(link.OutReadable());
}

}  // namespace
}  // namespace lumitrove::rpc
