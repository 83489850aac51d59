/*
 * Runs the client against a scripted helper on a Unix socket in a directory of its own per test,
 * and pins the request bodies, the error codes and the number of connections opened. SetHello
 * decides what a new connection is greeted with and SetResponder what a request is answered with;
 * returning nullopt keeps the helper silent, and Answer can then reply later by id. Where a step
 * depends on the helper already holding a request, the test first blocks in WaitForRequests, so
 * cancelling or dropping cannot overtake the send. Time limits are cut to fractions of a second so
 * that back-offs and timeouts really run out.
 */
#include "broker/helper_client.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "helper/elevation/testing/fake_helper.h"

namespace lumitrove::broker {
namespace {

using elevation::testing::FakeHelper;
using std::chrono::milliseconds;

const rpc::RawJson kNull{"null"};

// Set during static initialisation, before any test runs. Writing to a socket whose other end has
// closed raises SIGPIPE, which by default would kill the whole test program; ignored, the write
// just fails with EPIPE.
const bool kIgnorePipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    dir_ = "/tmp/lumitrove-client-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // A Unix socket path has 108 bytes on Linux, ending zero included. The longest test name here
    // has 58 characters, which with a seven-digit pid makes a path of 100, so there is little room
    // for longer names.
    path_ = dir_ + "/helper.sock";
  }
  ~ClientTest() override { std::filesystem::remove_all(dir_); }

  // The 300 ms back-off is short enough to sleep through, and the 400 ms dial limit still leaves
  // time for a socket that appears late.
  ClientOptions Options() {
    ClientOptions o;
    o.socket_path = path_;
    o.back_off = milliseconds(300);
    o.dial_timeout = milliseconds(400);
    return o;
  }
  static base::Context Soon(milliseconds after = milliseconds(5000)) {
    return base::Context::Background().WithTimeout(after);
  }
  // Folds success into "ok", so one comparison covers both outcomes and a mismatch prints the code
  // received.
  static std::string Code(const base::Result<rpc::RawJson>& r) {
    return r ? "ok" : r.error().code();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ClientTest, CallsTravelWithIdsFromOneAndReturnResults) {
  FakeHelper helper(path_);
  helper.SetResponder([](const elevation::testing::SeenRequest& r) {
    return FakeHelper::Result(r.id, R"({"stage":"connected","echo":)" + r.args.dump() + "}");
  });
  Client client(Options());
  auto first = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->text, R"({"stage":"connected","echo":null})");
  auto second = client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{R"({"a":"<b>"})"});
  ASSERT_TRUE(second);
  auto seen = helper.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // Whole bodies are compared, so the order of the fields is pinned as well as their values. Ids
  // start at 1; the hellos in these tests carry id 0.
  EXPECT_EQ(seen[0].body, R"({"id":1,"channel":"lumitrove/vpn","method":"status","args":null})");
  EXPECT_EQ(
      seen[1].body,
      R"({"id":2,"channel":"lumitrove/vpn","method":"connect","args":{"a":"\u003cb\u003e"}})");
  EXPECT_EQ(helper.connections(), 1);
}

TEST_F(ClientTest, HelperErrorRecordPassesUnchanged) {
  FakeHelper helper(path_);
  helper.SetResponder([](const elevation::testing::SeenRequest& r) {
    return std::optional<std::string>(
        "{\"id\":" + std::to_string(r.id) +
        R"(,"result":null,"error":{"code":"invalid_profile","message":"Плохо"}})");
  });
  Client client(Options());
  auto r = client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{"{}"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "invalid_profile");
  EXPECT_EQ(r.error().user_message(), "Плохо");
}

TEST_F(ClientTest, BadHellosFailTheStart) {
  // One hello for each way to fail: not authenticated, a result of the wrong type, a null result,
  // and text that does not parse.
  const char* hellos[] = {
      R"({"id":0,"result":{"authenticated":false,"uid":1000}})",
      R"({"id":0,"result":"yes"})",
      R"({"id":0,"result":null})",
      R"(not json)",
  };
  for (const char* body : hellos) {
    SCOPED_TRACE(body);
    // Helper and client are new in each round, so neither a kept connection nor a remembered
    // failure carries over to the next body.
    FakeHelper helper(path_);
    helper.SetHello([body](int) { return std::string(body); });
    Client client(Options());
    auto r = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
    EXPECT_EQ(Code(r), "worker_start_failed");
    EXPECT_TRUE(helper.Requests().empty());
  }
}

TEST_F(ClientTest, RefusalsAndBackOff) {
  FakeHelper helper(path_);
  // Atomic because the test changes it while the helper may be reading it on another thread.
  std::atomic<const char*> code{"not_authorized"};
  helper.SetHello([&](int) {
    return std::string(R"({"id":0,"result":null,"error":{"code":")") + code.load() +
           R"(","message":"Настройка защищённого соединения не разрешена"}})";
  });
  Client client(Options());
  auto r = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_EQ(Code(r), "not_authorized");
  EXPECT_EQ(r.error().user_message(), "Настройка защищённого соединения не разрешена");
  // Remembered without dialling during the back-off...
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "not_authorized");
  EXPECT_EQ(helper.connections(), 1);
  // ...except for connect, which always dials.
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{"{}"})),
            "not_authorized");
  EXPECT_EQ(helper.connections(), 2);
  // Outlasts the 300 ms back-off even when counted from the refusal of connect just above, so the
  // next status dials again.
  std::this_thread::sleep_for(milliseconds(350));
  code = "vpn_busy";  // any other refusal is not remembered
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "vpn_busy");
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "vpn_busy");
  // Two connections from before the sleep plus one for each vpn_busy refusal; had that code been
  // remembered, the last call would not have dialled and the count would be 3.
  EXPECT_EQ(helper.connections(), 4);
}

TEST_F(ClientTest, HelperNotRunningIsUnavailableThenBacksOff) {
  Client client(Options());
  auto r = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_EQ(Code(r), "helper_unavailable");
  EXPECT_EQ(r.error().user_message(), "Служба подключения недоступна");
  FakeHelper helper(path_);  // up now, but the failure is remembered
  // Has to run within 300 ms of the failure above; the count of 0 shows that the answer came
  // without a dial.
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "helper_unavailable");
  EXPECT_EQ(helper.connections(), 0);
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{"{}"})), "ok");
  EXPECT_EQ(helper.connections(), 1);
}

TEST_F(ClientTest, SocketAppearingDuringTheDialIsFound) {
  Client client(Options());
  std::unique_ptr<FakeHelper> helper;
  // The socket appears after 150 ms, inside the 400 ms dial limit, so the call succeeds only if
  // the client goes on trying after finding no socket.
  std::thread later([&] {
    std::this_thread::sleep_for(milliseconds(150));
    helper = std::make_unique<FakeHelper>(path_);
  });
  auto r = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  // Joined before anything can return from the test: destroying a joinable thread ends the
  // program, and helper is written by that thread.
  later.join();
  EXPECT_EQ(Code(r), "ok");
}

TEST_F(ClientTest, AccessDeniedDialIsRemembered) {
  ClientOptions o = Options();
  int dials = 0;
  o.dial = [&](const base::Context&, const std::string&) -> base::Result<base::UniqueFd> {
    ++dials;
    return base::Error::FromErrno("connect helper", EACCES);
  };
  Client client(o);
  auto r = client.Call(Soon(), "lumitrove/vpn", "status", kNull);
  ASSERT_EQ(Code(r), "helper_access_denied");
  EXPECT_EQ(r.error().user_message(), "Нет доступа к службе Lumitrove");
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "helper_access_denied");
  // One dial for two calls: EACCES is not retried within the dial, and the second call is answered
  // from memory.
  EXPECT_EQ(dials, 1);
}

// A listener made by a process that is not root: whatever answers there must not receive the
// tunnel's keys, so nothing is sent at all.
TEST_F(ClientTest, PeerThatIsNotRootIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // The child writes a byte here once it is listening, so the parent cannot dial too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves only through _exit, so it never runs the fixture's destructor, which would
  // delete the directory under the parent.
  if (pid == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The order matters: bind comes first, while the process may still write to the directory, and
    // the group is dropped before the user, because without root the group could no longer be
    // changed.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(1);
    ::listen(fd, 4);  // the kernel records the listener's credentials here
    (void)!::write(ready[1], "x", 1);
    int conn = ::accept(fd, nullptr, nullptr);
    // The greeting is a good one, so the refusal has to come from the peer's uid and not from a
    // bad hello.
    elevation::testing::WriteFrameBody(conn, FakeHelper::AuthenticatedHello());
    char buf[1];
    _exit(::read(conn, buf, 1) > 0 ? 3 : 0);  // 3: the client sent something
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Client client(Options());
  auto r =
      client.Call(Soon(), "lumitrove/vpn", "connect", rpc::RawJson{R"({"privateKey":"secret"})"});
  EXPECT_EQ(Code(r), "helper_access_denied");
  // Closed before waitpid, because the child sits in read until the client sends something or its
  // end of the socket closes.
  client.Close();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  // Status 1 would mean that the child could not give up root, and 3 that it received at least one
  // byte.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ClientTest, ConcurrentCallsGetTheirOwnRepliesInAnyOrder) {
  FakeHelper helper(path_);
  helper.SetResponder([](const elevation::testing::SeenRequest&) { return std::nullopt; });
  Client client(Options());
  // A call that gives up once the helper holds it: its late reply must go nowhere.
  base::Context abandoned = Soon().WithCancel();
  auto first = std::async(std::launch::async,
                          [&] { return client.Call(abandoned, "lumitrove/vpn", "status", kNull); });
  // Without this wait the cancel could win before the request is written, and seen[0] below would
  // not be the abandoned call.
  helper.WaitForRequests(1);
  abandoned.Cancel();
  // A cancelled context is reported with the same code as one whose deadline passed.
  ASSERT_EQ(Code(first.get()), "timeout");
  auto a = std::async(std::launch::async, [&] {
    return client.Call(Soon(), "lumitrove/vpn", "status", rpc::RawJson{R"("a")"});
  });
  auto b = std::async(std::launch::async, [&] {
    return client.Call(Soon(), "lumitrove/vpn", "status", rpc::RawJson{R"("b")"});
  });
  auto seen = helper.WaitForRequests(3);
  ASSERT_EQ(seen.size(), 3u);
  // The two calls race, so either may be seen[1]; the arguments tell which id belongs to which.
  uint64_t id_a = seen[1].args == "a" ? seen[1].id : seen[2].id;
  uint64_t id_b = seen[1].args == "b" ? seen[1].id : seen[2].id;
  // The abandoned id is answered first, then b before a, so a client that matched replies by
  // arrival would hand out the wrong texts.
  helper.Answer(seen[0].id, FakeHelper::Result(seen[0].id, R"("late")"));
  helper.Answer(id_b, FakeHelper::Result(id_b, R"("for b")"));
  helper.Answer(id_a, FakeHelper::Result(id_a, R"("for a")"));
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rb);
  EXPECT_EQ(ra->text, R"("for a")");
  EXPECT_EQ(rb->text, R"("for b")");
}

TEST_F(ClientTest, ACallOutOfTimeBeforeItIsSentLeavesTheConnectionToTheOthers) {
  FakeHelper helper(path_);
  helper.SetResponder(
      [](const elevation::testing::SeenRequest& r) { return FakeHelper::Result(r.id, "1"); });
  Client client(Options());
  ASSERT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "ok");
  base::Context spent = base::Context::Background().WithCancel();
  spent.Cancel();
  EXPECT_EQ(Code(client.Call(spent, "lumitrove/vpn", "status", kNull)), "timeout");
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "ok");
  // Two requests, not three: the spent call wrote nothing, and the single connection below shows
  // that it did not cost the others theirs.
  EXPECT_EQ(helper.Requests().size(), 2u);
  EXPECT_EQ(helper.connections(), 1);
}

TEST_F(ClientTest, DroppedConnectionFailsEveryWaiterAndTheNextCallReconnects) {
  FakeHelper helper(path_);
  helper.SetResponder([](const elevation::testing::SeenRequest&) { return std::nullopt; });
  Client client(Options());
  std::vector<std::future<base::Result<rpc::RawJson>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(
        std::launch::async, [&] { return client.Call(Soon(), "lumitrove/vpn", "status", kNull); }));
  }
  // All three must be waiting on the connection before it is dropped, otherwise a late one would
  // simply open a new connection.
  helper.WaitForRequests(3);
  helper.DropConnections();
  for (auto& w : waiting) EXPECT_EQ(Code(w.get()), "worker_closed");
  helper.SetResponder(
      [](const elevation::testing::SeenRequest& r) { return FakeHelper::Result(r.id, "1"); });
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "ok");
  // The second connection is opened at once, without a pause, so losing an established connection
  // does not start a back-off.
  EXPECT_EQ(helper.connections(), 2);
}

TEST_F(ClientTest, SilentHelper) {
  FakeHelper helper(path_);
  helper.SetHello([](int) { return std::nullopt; });
  {
    Client client(Options());
    // The caller's 200 ms end long before the default hello limit of 120 s, so the failure is the
    // caller's own timeout.
    EXPECT_EQ(Code(client.Call(Soon(milliseconds(200)), "lumitrove/vpn", "status", kNull)),
              "timeout");
  }
  ClientOptions o = Options();
  // Now the hello limit of 200 ms is the shorter one against the caller's 5 s, and the failure is
  // blamed on the helper's start.
  o.hello_timeout = milliseconds(200);
  Client client(o);
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "worker_start_failed");
}

// One caller stuck waiting for a hello must not hold the others past their own deadlines.
TEST_F(ClientTest, WaitingForTheDialUsesTheCallersContext) {
  FakeHelper helper(path_);
  helper.SetHello([](int) { return std::nullopt; });
  Client client(Options());
  std::atomic<bool> first_done{false};
  auto first = std::async(std::launch::async, [&] {
    auto r = client.Call(Soon(milliseconds(3000)), "lumitrove/vpn", "connect", rpc::RawJson{"{}"});
    first_done = true;
    return r;
  });
  while (helper.connections() == 0) std::this_thread::sleep_for(milliseconds(5));
  // The first call holds the dial, so this one can only wait its turn, and gives up after its own
  // 100 ms.
  auto second = client.Call(Soon(milliseconds(100)), "lumitrove/vpn", "status", kNull);
  EXPECT_EQ(Code(second), "timeout");
  EXPECT_FALSE(first_done.load());
  client.Close();  // ends the stuck hello as well
  // The code is closed and not timeout, so it was Close that ended the wait and not the 3 s
  // deadline.
  EXPECT_EQ(Code(first.get()), "closed");
}

TEST_F(ClientTest, CloseAsksTheHelperToDisconnectOnlyWhenConnected) {
  FakeHelper helper(path_);
  {
    ClientOptions o = Options();
    o.disconnect_on_close = true;
    // With no connection there is nothing to ask, and Close must not dial just to send a
    // disconnect.
    Client never_connected(o);
    never_connected.Close();
  }
  EXPECT_EQ(helper.connections(), 0);

  ClientOptions o = Options();
  o.disconnect_on_close = true;
  Client client(o);
  ASSERT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "ok");
  client.Close();
  auto seen = helper.WaitForRequests(2);
  ASSERT_EQ(seen.size(), 2u);
  // The disconnect takes the next id after the status call, so it went out through the same client
  // sequence.
  EXPECT_EQ(seen[1].body,
            R"({"id":2,"channel":"lumitrove/vpn","method":"disconnect","args":null})");
  EXPECT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "closed");
}

TEST_F(ClientTest, CloseWaitsAtMostItsTimeoutForTheDisconnect) {
  FakeHelper helper(path_);
  Client* target = nullptr;
  ClientOptions o = Options();
  o.disconnect_on_close = true;
  o.close_timeout = milliseconds(200);
  Client client(o);
  target = &client;
  ASSERT_EQ(Code(client.Call(Soon(), "lumitrove/vpn", "status", kNull)), "ok");
  // Changed only after status was answered, so the connection is up and the disconnect alone gets
  // no reply.
  helper.SetResponder([](const elevation::testing::SeenRequest&) { return std::nullopt; });
  target->Close();  // returns although the disconnect is never answered
  EXPECT_EQ(helper.WaitForRequests(2).size(), 2u);
}

TEST_F(ClientTest, PhysicalRequestUsesOneConnectionPerCall) {
  FakeHelper helper(path_);
  for (int i = 0; i < 2; ++i) {
    auto r = HelperPhysicalRequest(Soon(), "lumitrove/ping", "probeLocations",
                                   rpc::RawJson{R"({"requestId":"r"})"}, Options());
    ASSERT_TRUE(r) << r.error().text();
  }
  auto seen = helper.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].connection, 1);
  EXPECT_EQ(seen[1].connection, 2);
  // The id is 1 again on the second connection: each physical request numbers from the start and
  // shares nothing with the one before.
  EXPECT_EQ(
      seen[1].body,
      R"({"id":1,"channel":"lumitrove/ping","method":"probeLocations","args":{"requestId":"r"}})");
}

}  // namespace
}  // namespace lumitrove::broker
