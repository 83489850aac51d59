/*
 * Runs the stream helpers over real sockets and pipes, with a second thread as the writer or the
 * canceller. The parameterized tests run once for each link kind, so the polled and the
 * non-blocking paths of the helpers must behave alike.
 */
#include "base/stream_io.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/stream_link.h"

namespace lumitrove::base {
namespace {

using testing::Link;
using testing::LinkKind;

class StreamIoTest : public ::testing::TestWithParam<LinkKind> {};

// More than any pipe or socket buffer holds, so both sides loop over partial transfers.
TEST_P(StreamIoTest, LargeRunCrossesWholeAndTheEndIsReported) {
  Link link(GetParam());
  std::string sent(3 * 1024 * 1024 + 7, '\0');
  // 131 is odd, so the low byte takes all 256 values before repeating (0, 131, 6, ...); lost or
  // shifted bytes show up in the comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131);
  // Needs its own thread: with nobody reading, the write would fill the buffer and wait forever.
  std::thread writer([&] {
    EXPECT_TRUE(WriteAll(link.in.get(), sent, Context()).ok());
    EXPECT_TRUE(WriteAll(link.in.get(), std::string_view("tail"), Context()).ok());
    link.in.Reset();
  });
  std::string got(sent.size(), '\0');
  const Status exact = ReadExactly(link.out.get(), got.data(), got.size(), Context());
  char tail[8] = {};
  // The buffer has room for 8 bytes but 4 come, so this returns only once the writer closes its
  // end.
  Result<size_t> full = ReadFull(link.out.get(), tail, sizeof tail, Context());
  // Joined before the first ASSERT, since leaving the test with a joinable thread would terminate
  // the program.
  writer.join();
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_TRUE(got == sent);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(std::string_view(tail, *full), "tail");

  Status closed = ReadExactly(link.out.get(), tail, 1, Context());
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().text(), "connection closed");
  EXPECT_EQ(*ReadSome(link.out.get(), tail, 1, Context()), 0u);
}

TEST_P(StreamIoTest, ReadWakesWhenTheContextEnds) {
  Link link(GetParam());  // nothing is ever written
  Context ctx = Context().WithCancel();
  // The cancel may land before the read starts or while it waits; either way the result must be
  // kCanceled.
  std::thread canceller([&] { ctx.Cancel(); });
  char byte;
  Status status = ReadExactly(link.out.get(), &byte, 1, ctx);
  canceller.join();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Is(Error::Kind::kCanceled)) << status.error().text();
}

INSTANTIATE_TEST_SUITE_P(Links, StreamIoTest, ::testing::ValuesIn(testing::kAllLinkKinds),
                         testing::LinkKindName);

TEST(StreamIoTest, WritingToAClosedSocketFailsWithItsErrno) {
  Link link(LinkKind::kSocket);
  link.out.Reset();
  const uint8_t bytes[3] = {1, 2, 3};
  // The socket is written without SIGPIPE, so the failure comes back as EPIPE instead of ending
  // the process.
  Status status = WriteAll(link.in.get(), bytes, Context());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sys_errno(), EPIPE);
}

}  // namespace
}  // namespace lumitrove::base
