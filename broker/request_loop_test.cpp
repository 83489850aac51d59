#include "broker/request_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "service/elevation/testing/fake_helper.h"

namespace lumitrove::broker {
namespace {

using elevation::testing::ReadFrameBody;
using elevation::testing::WriteFrameBody;

// Tasks may outlive the loop, so the handler lives for the whole test program.
const RequestHandler& WaitingHandler() {
  static const RequestHandler handler = [](const base::Context& ctx, const std::string&,
                                           const std::string& method,
                                           std::string_view) -> base::Result<Json> {
    if (method == "wait") {
      while (!ctx.Done()) ctx.SleepFor(std::chrono::milliseconds(5));
      return base::Error("waited: " + ctx.Err().text());  // internal: never reaches the reply
    }
    return Json(method);
  };
  return handler;
}

TEST(RequestLoopTest, DeadlineEndsATaskAndInternalErrorsBecomeOperationFailed) {
  int in[2];
  int out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
  RequestLoopOptions options;
  options.in_fd = in[1];
  options.out_fd = out[1];
  options.max_tasks = 1;
  options.request_deadline = std::chrono::milliseconds(100);
  bool clean = false;
  std::thread loop(
      [&] { clean = ServeRequests(base::Context::Background(), WaitingHandler(), options); });

  WriteFrameBody(in[0], R"({"id":1,"channel":"c","method":"wait"})");
  WriteFrameBody(in[0], R"({"id":2,"channel":"c","method":"echo"})");  // the only slot is taken
  EXPECT_EQ(
      ReadFrameBody(out[0]),
      R"({"id":2,"result":null,"error":{"code":"busy","message":"Дождитесь завершения операции"}})");
  EXPECT_EQ(
      ReadFrameBody(out[0]),
      R"({"id":1,"result":null,"error":{"code":"operation_failed","message":"Не удалось выполнить действие. Повторите попытку."}})");
  WriteFrameBody(in[0], R"({"id":3,"channel":"c","method":"echo"})");
  EXPECT_EQ(ReadFrameBody(out[0]), R"({"id":3,"result":"echo"})");
  ::shutdown(in[0], SHUT_WR);
  loop.join();
  EXPECT_TRUE(clean);
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace lumitrove::broker
