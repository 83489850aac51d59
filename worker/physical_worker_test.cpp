/*
 * Runs the worker's entry point inside the test process, with one pipe as its input and another as
 * its output. Run writes the request, lets the worker finish and only then reads the reply, all on
 * one thread, so the order in which pipe ends are closed decides whether a read ends or blocks.
 * The steps fail at the edge of the network, which lets a test tell a refused request from one
 * that passed its checks.
 */
#include "worker/physical_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/unique_fd.h"
#include "rpc/frame.h"
#include "worker/service_request.h"

namespace lumitrove::worker {
namespace {

// Owns both ends. Resetting the write end gives the reader an end of file; resetting the read end
// makes a later write fail.
struct Pipe {
  base::UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read.Reset(fds[0]);
    write.Reset(fds[1]);
  }
};

// Steps that never touch the network; factory_calls counts attempts to build an HTTP client.
class PhysicalWorkerTest : public ::testing::Test {
 protected:
  // The update client is left unset, so a test that gets as far as the manifest fetch installs its
  // own.
  PhysicalWorkerTest() {
    steps_.effective_uid = [] { return uid_t{0}; };
    steps_.new_control_http_client = [this](std::chrono::milliseconds) {
      ++factory_calls_;
      return base::Result<std::unique_ptr<net::HttpClient>>(base::Error("no network here"));
    };
    steps_.probe.discover_physical = [](std::string_view) {
      return base::Result<net::Physical>(base::Error("no physical network"));
    };
  }

  // Runs the worker on one request frame; the exit code and the reply read back, if any.
  int Run(const rpc::Request& request, std::optional<rpc::Response>* reply) {
    Pipe in, out;
    // The frame is written before anyone reads it, which works because a small frame fits in the
    // pipe's buffer. EXPECT is used since ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(rpc::WriteFrame(in.write.get(), request, {}));
    in.write.Reset();
    int code = RunPhysicalRequestWorker(in.read.get(), out.write.get(), steps_);
    // Without this close, reading the reply would block when the worker wrote none, as this
    // process would still hold a write end.
    out.write.Reset();
    rpc::Response response;
    if (rpc::ReadFrame(out.read.get(), response, {})) *reply = response;
    return code;
  }

  // Expects exit code 0 even for errors. If no reply came, an empty record is returned, so the
  // caller's comparison fails instead of the test crashing.
  rpc::Error RunForError(const std::string& channel, const std::string& method,
                         const std::string& args) {
    std::optional<rpc::Response> reply;
    EXPECT_EQ(Run({.id = 7, .channel = channel, .method = method, .args = {args}}, &reply), 0);
    if (!reply) return {};
    EXPECT_EQ(reply->id, 7u);
    // A response that carries an error reads back with JSON null as its result.
    EXPECT_EQ(reply->result.text, "null");
    return reply->error.value_or(rpc::Error{});
  }

  PhysicalWorkerSteps steps_;
  std::atomic<int> factory_calls_{0};
};

// The first half keeps its pipe open and reads the frame back afterwards, which proves that the
// worker left it there. The second half has root but no input.
TEST_F(PhysicalWorkerTest, ExitsTwoWithoutRootOrRequestAndReadsNothingWithoutRoot) {
  steps_.effective_uid = [] { return uid_t{1000}; };
  Pipe in, out;
  ASSERT_TRUE(rpc::WriteFrame(
      in.write.get(), rpc::Request{.id = 1, .channel = "c", .method = "m", .args = {}}, {}));
  EXPECT_EQ(RunPhysicalRequestWorker(in.read.get(), out.write.get(), steps_), 2);
  // The frame is still there: nothing was read.
  rpc::Request left;
  EXPECT_TRUE(rpc::ReadFrame(in.read.get(), left, {}));
  EXPECT_EQ(left.id, 1u);

  steps_.effective_uid = [] { return uid_t{0}; };
  Pipe empty, reply;
  // Closing the only write end gives the worker an immediate end of file instead of a wait.
  empty.write.Reset();
  EXPECT_EQ(RunPhysicalRequestWorker(empty.read.get(), reply.write.get(), steps_), 2);
  // Has to come before the read below, which would otherwise block on an empty pipe that still has
  // a writer.
  reply.write.Reset();
  char byte;
  EXPECT_EQ(::read(reply.read.get(), &byte, 1), 0) << "no reply without a request";
}

TEST_F(PhysicalWorkerTest, UnwritableReplyExitsTwo) {
  Pipe in, out;
  ASSERT_TRUE(rpc::WriteFrame(
      in.write.get(), rpc::Request{.id = 3, .channel = "x", .method = "m", .args = {}}, {}));
  in.write.Reset();
  // With no reader left, the write raises SIGPIPE, which would kill the test process had the
  // worker not set it to be ignored. The channel is unknown, but that too calls for a reply.
  out.read.Reset();
  EXPECT_EQ(RunPhysicalRequestWorker(in.read.get(), out.write.get(), steps_), 2);
}

TEST_F(PhysicalWorkerTest, DispatchRefusalsAreRecords) {
  // The three answers for the service channel come from different depths: an unknown method,
  // arguments that are no object, and an object refused by the request's own rules. That last one
  // fails for lack of readTimeoutMs, before its URL is looked at. The valid probe request gets as
  // far as discovery.
  struct Case {
    std::string channel, method, args, code, message;
  } cases[] = {
      {"lumitrove/vpn", "connect", "{}", "unsupported", "Служебное действие недоступно"},
      {"lumitrove/awg2-http", "other", "{}", "unsupported", "Служебное действие недоступно"},
      {"lumitrove/awg2-http", "request", "[1]", "invalid_request", "Недопустимые параметры"},
      {"lumitrove/awg2-http", "request", "", "invalid_request", "Недопустимые параметры"},
      {"lumitrove/awg2-http", "request", R"({"method":"GET","url":"http://x/"})", "invalid_request",
       "Недопустимый запрос подписки"},
      {"lumitrove/ping", "probeLocations", "[]", "invalid_request", "Недопустимые параметры"},
      {"lumitrove/ping", "probeLocations", R"({"requestId":"r","profiles":[]})",
       "network_unavailable", "Нет физической сети"},
      {"lumitrove/linux-update", "other", "", "unsupported", "Служебное действие недоступно"},
      {"lumitrove/linux-update", "fetchManifest", R"({"force":true})", "invalid_request",
       "Недопустимый запрос обновления"},
      {"lumitrove/linux-update", "fetchManifest", "[]", "invalid_request",
       "Недопустимый запрос обновления"},
      {"lumitrove/linux-update", "fetchManifest", "\"x\"", "invalid_request",
       "Недопустимый запрос обновления"},
  };
  for (const Case& c : cases) {
    rpc::Error error = RunForError(c.channel, c.method, c.args);
    EXPECT_EQ(error.code, c.code) << c.channel << " " << c.method << " " << c.args;
    EXPECT_EQ(error.message, c.message) << c.channel << " " << c.method << " " << c.args;
  }
  // None of these requests may get as far as building an HTTP client.
  EXPECT_EQ(factory_calls_, 0);
}

// The request meets each rule of its endpoint: a token with 43 characters after the prefix, no
// body, and 5000 ms within 1000 to 90000. It therefore fails only when the client is built, which
// is tried once.
TEST_F(PhysicalWorkerTest, ServiceRequestWithoutPhysicalNetwork) {
  const std::string token = "tdtok_" + std::string(43, 'A');
  rpc::Error error = RunForError(
      "lumitrove/awg2-http", "request",
      R"({"method":"GET","url":"https://service.lumitrove.test/api/awg2/manifest","bearer":")" +
          token + R"(","readTimeoutMs":5000})");
  EXPECT_EQ(error.code, "network_unavailable");
  EXPECT_EQ(error.message, "Нет физической сети");
  EXPECT_EQ(factory_calls_, 1);
}

TEST_F(PhysicalWorkerTest, ManifestFetchWithoutPhysicalNetwork) {
  int update_factory_calls = 0;
  steps_.new_update_http_client = [&](std::chrono::milliseconds) {
    ++update_factory_calls;
    return base::Result<std::unique_ptr<net::HttpClient>>(base::Error("no network here"));
  };
  // The three ways of giving no arguments; each has to pass the check and reach the factory, hence
  // three calls in the end.
  for (const char* args : {"", "null", " { } "}) {
    rpc::Error error = RunForError("lumitrove/linux-update", "fetchManifest", args);
    EXPECT_EQ(error.code, "network_unavailable") << args;
    EXPECT_EQ(error.message, "Нет физической сети для проверки обновления") << args;
  }
  EXPECT_EQ(update_factory_calls, 3);
}

// Each run makes its own registry, so a cancel sent to a new worker finds it empty and answers
// false without an error.
TEST_F(PhysicalWorkerTest, CancelInAWorkerFindsNoOtherBatch) {
  std::optional<rpc::Response> reply;
  EXPECT_EQ(Run({.id = 9,
                 .channel = "lumitrove/ping",
                 .method = "cancel",
                 .args = {R"({"requestId":"r1"})"}},
                &reply),
            0);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->error);
  EXPECT_EQ(reply->result.text, R"({"cancelled":false})");
}

TEST(IsTimeoutErrorTest, RecognisesTimeOutsThroughWrapping) {
  EXPECT_TRUE(IsTimeoutError(base::Error::DeadlineExceeded()));
  EXPECT_TRUE(IsTimeoutError(base::Error::FromErrno("connect", ETIMEDOUT)));
  // Here neither kind nor errno marks the time-out; the text alone does, and it survives one or
  // more wraps.
  EXPECT_TRUE(IsTimeoutError(
      base::Error("http request: timed out awaiting response headers").Wrap("manifest")));
  EXPECT_TRUE(IsTimeoutError(base::Error("http request: connect timed out").Wrap("a").Wrap("b")));
  EXPECT_FALSE(IsTimeoutError(base::Error::Canceled()));
  EXPECT_FALSE(IsTimeoutError(base::Error::FromErrno("connect", ECONNREFUSED)));
  EXPECT_FALSE(IsTimeoutError(base::Error("http request: SSL certificate problem")));
}

}  // namespace
}  // namespace lumitrove::worker
