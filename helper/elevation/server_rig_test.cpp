/*
 * Runs the server in a thread behind a real Unix socket and talks to it as several users from one
 * root process. Each Client puts the uid and pid it claims into its socket's abstract name, and
 * CredentialsFromAddress reads them back on the server's side. Process entries, polkit's decision,
 * the managers and the worker program are replaced by fakes that ServerTest sets up. Serve
 * receives a copy of config_, so settings have to be in place before Start. Cases wait on marker
 * files, recorded calls and log lines instead of fixed delays, and compare whole JSON frames.
 */
#include "helper/elevation/server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/eventually.h"
#include "base/unique_fd.h"
#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::elevation {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using common::testing::Chown;
using common::testing::MakeDir;
using common::testing::WriteFile;

constexpr char kRoot[] = "Служба недоступна для администратора";
constexpr char kNotBroker[] = "Подключающийся процесс не является установленным приложением";

// A frame is a four-byte length, lowest byte first, then the body: 300 bytes (0x12c) give the
// header 2c 01 00 00.
std::string Frame(const std::string& body) {
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
  return frame + body;
}

// The hello and the refusals carry id 0, as they answer no request.
std::string Hello(uint32_t uid) {
  return "{\"id\":0,\"result\":{\"authenticated\":true,\"uid\":" + std::to_string(uid) + "}}";
}

std::string Refusal(const std::string& code, const std::string& message) {
  return "{\"id\":0,\"result\":null,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message +
         "\"}}";
}

std::string Answer(uint64_t id, const std::string& result) {
  return "{\"id\":" + std::to_string(id) + ",\"result\":" + result + "}";
}

// Unlike Refusal, this carries the id of the request that failed.
std::string ErrorAnswer(uint64_t id, const std::string& code, const std::string& message) {
  return "{\"id\":" + std::to_string(id) + ",\"result\":null,\"error\":{\"code\":\"" + code +
         "\",\"message\":\"" + message + "\"}}";
}

// args is raw JSON. When it is empty the key is left out altogether, which is how a request
// without arguments is made.
std::string Request(uint64_t id, const std::string& channel, const std::string& method,
                    const std::string& args = "") {
  std::string body = "{\"id\":" + std::to_string(id) + ",\"channel\":\"" + channel +
                     "\",\"method\":\"" + method + "\"";
  if (!args.empty()) body += ",\"args\":" + args;
  return body + "}";
}

// The fake process of a user: <proc>/<4000+uid>, owned by uid, started from the broker.
uint32_t FakePid(uint32_t uid) { return 4000 + uid; }

// A client whose socket carries, in its abstract address, the identity that the test's
// peer-credentials function reports for it. An unnamed client gets its real credentials.
class Client {
 public:
  // With a uid, binds a name such as "lumitrove-test-812-0 1000 5000": our process id, a counter,
  // then the claimed uid and pid. The counter keeps names unique, since two sockets cannot hold
  // the same abstract address. Passing a pid other than FakePid(uid) claims a process that is not
  // the user's own.
  Client(const std::string& path, std::optional<uint32_t> uid, std::optional<uint32_t> pid = {}) {
    fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A helper that stays silent ends a read after 15 seconds instead of hanging the case.
    timeval tv{15, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (uid) {
      static std::atomic<int> counter{0};
      std::string name = "lumitrove-test-" + std::to_string(::getpid()) + "-" +
                         std::to_string(counter++) + " " + std::to_string(*uid) + " " +
                         std::to_string(pid.value_or(FakePid(*uid)));
      sockaddr_un local{};
      local.sun_family = AF_UNIX;
      // Written from the second byte on: the leading zero byte is what makes the address abstract,
      // with no file behind it.
      std::memcpy(local.sun_path + 1, name.data(), name.size());
      // Abstract names are delimited by the length given, so it covers exactly the zero byte and
      // the name. The full struct size would make trailing zeros part of the name.
      EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                0);
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }

  // The body of the next frame; nullopt once the helper has closed the connection.
  std::optional<std::string> Read() {
    unsigned char header[4];
    if (!ReadExactly(reinterpret_cast<char*>(header), 4)) return std::nullopt;
    // The top byte is widened before its shift because a value of 128 or more would not fit a
    // signed int when shifted by 24.
    size_t n = header[0] | header[1] << 8 | header[2] << 16 | static_cast<size_t>(header[3]) << 24;
    std::string body(n, '\0');
    if (!ReadExactly(body.data(), n)) return std::nullopt;
    return body;
  }
  void Send(const std::string& body) { SendRaw(Frame(body)); }
  void SendRaw(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that ends the whole run.
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::optional<std::string> Call(const std::string& body) {
    Send(body);
    return Read();
  }
  void Close() { fd_.Reset(); }

 private:
  // A stream may deliver a frame in pieces, so it reads on until n bytes are there. End of stream,
  // an error and the timeout all give false.
  bool ReadExactly(char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_.get(), out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  base::UniqueFd fd_;
};

// On the accepted socket, getpeername returns the address the client bound, which is how the
// claimed identity crosses over.
base::Result<PeerIdentity> CredentialsFromAddress(int fd) {
  sockaddr_un addr{};
  socklen_t len = sizeof(addr);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Error("getpeername");
  }
  size_t path_len = len - offsetof(sockaddr_un, sun_path);
  // An unnamed client has no path bytes at all, and a file-system address does not start with a
  // zero byte; both get the kernel's credentials.
  if (path_len < 2 || addr.sun_path[0] != '\0') return PeerCredentials(fd);
  std::string name(addr.sun_path + 1, path_len - 1);
  unsigned uid = 0, pid = 0;
  // %*s skips the unique first word, so that word must not contain a space. The name holds the uid
  // before the pid, while PeerIdentity takes the pid first.
  if (std::sscanf(name.c_str(), "%*s %u %u", &uid, &pid) != 2) return base::Error("bad name");
  return PeerIdentity{pid, uid};
}

// What the sessions' managers were asked; Close() can be held to keep a session closing.
struct ManagerLog {
  // Guards the fields below, which the server's connection threads and the case both use.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  // What FakeManager::Status reports. The disconnectProfiles case depends on its profile p1 and
  // request r1.
  std::string status = R"({"profileId":"p1","requestId":"r1","stage":"connected"})";
  bool hold_close = false;
  int opened = 0;
  int closed = 0;

  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void ReleaseClose() {
    std::lock_guard lock(mu);
    hold_close = false;
    cv.notify_all();
  }
};

// Writes each action into the shared ManagerLog, which outlives the manager, so a case can still
// read it after the session is gone. Status calls are not recorded, so the list shows only what
// would change a tunnel.
class FakeManager : public Manager {
 public:
  FakeManager(std::shared_ptr<ManagerLog> log, uint32_t uid) : log_(std::move(log)), uid_(uid) {}
  // Records the call before waiting, so a case can tell that closing has begun while hold_close
  // keeps it from finishing. closed counts only the finished ones.
  base::Status Close() override {
    std::unique_lock lock(log_->mu);
    log_->calls.push_back("close " + std::to_string(uid_));
    log_->cv.wait(lock, [this] { return !log_->hold_close; });
    ++log_->closed;
    return base::Ok();
  }
  // The arguments are logged as the raw text received; a request without any leaves just the
  // method name and a space.
  base::Result<rpc::RawJson> Connect(const base::Context&, const rpc::RawJson& args) override {
    log_->Record("connect " + args.text);
    return rpc::RawJson{R"({"stage":"connected"})"};
  }
  base::Result<rpc::RawJson> Disconnect(const base::Context&, const rpc::RawJson& args) override {
    log_->Record("disconnect " + args.text);
    return rpc::RawJson{R"({"stage":"disconnected"})"};
  }
  rpc::RawJson Status() override {
    std::lock_guard lock(log_->mu);
    return rpc::RawJson{log_->status};
  }

 private:
  std::shared_ptr<ManagerLog> log_;
  uint32_t uid_;
};

// Kept outside the fixture because the log sink stays installed after a case, and a later line
// must still find its mutex and list.
std::mutex log_mu;
std::vector<std::string> log_lines;

std::vector<std::string> LogLines() {
  std::lock_guard lock(log_mu);
  return log_lines;
}

// Builds a root-owned temporary tree with a broker program, process entries and state directories,
// then runs Serve on its own thread between Start and Stop. Callbacks in config_ run on the
// server's connection threads, so what they share with the case is locked.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_ROOT();
    {
      std::lock_guard lock(log_mu);
      log_lines.clear();  // an earlier case's lines would answer this one's waits
    }
    base::SetLogSink([](std::string_view line) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(line);
    });
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    MakeDir(tmp_.File("lib"));
    // One file plays both parts: the executable that admitted peers appear to run, and the program
    // the server starts for physical requests.
    std::filesystem::copy_file(LUMITROVE_FAKE_WORKER, broker_);
    ASSERT_EQ(::chmod(broker_.c_str(), 0755), 0);
    MakeDir(tmp_.File("proc"));
    // Only these two users have a process by default; cases that need others add them before
    // connecting.
    for (uint32_t uid : {1000u, 1001u}) AddProcess(FakePid(uid), uid, broker_);

    config_.state_root = tmp_.File("users");
    config_.broker_path = broker_;
    config_.proc_root = tmp_.File("proc");
    // Records before deciding, so a denied peer shows up in authorized_ as well.
    config_.authorize = [this](uint32_t pid, uint64_t start, uint32_t uid) -> base::Status {
      std::lock_guard lock(mu_);
      authorized_.push_back(std::to_string(pid) + "," + std::to_string(start) + "," +
                            std::to_string(uid));
      if (uid == denied_uid_) return base::Error("pkcheck denied: exit status 1");
      // The process ends while polkit decides, and its number goes to a new one.
      if (uid == replaced_uid_) WriteStat(pid, start + 1);
      return base::Ok();
    };
    config_.new_manager = [this](const std::string& dir, uint32_t uid) {
      EXPECT_EQ(dir, tmp_.File("users/") + std::to_string(uid));
      std::lock_guard lock(managers_->mu);
      ++managers_->opened;
      return std::make_unique<FakeManager>(managers_, uid);
    };
    // Giving peer_creds without a peer_connection makes the server accept the connection check as
    // passed, so VerifyPeerConnection is not run against invented process ids. The executable and
    // start time are still read, from the fake proc tree.
    config_.peer_creds = CredentialsFromAddress;
  }

  void TearDown() override { Stop(); }

  // The listener is created here and not on the serving thread, so clients can connect as soon as
  // this returns. It uses UnixListener::Listen directly, which spares these cases the group lookup
  // of PrepareListener.
  void Start() {
    base::Result<UnixListener> listener = UnixListener::Listen(socket_);
    ASSERT_TRUE(listener.ok()) << listener.error().text();
    listener_.emplace(std::move(*listener));
    serving_ = std::thread([this] { served_ = Serve(ctx_, *listener_, config_); });
  }

  // Does nothing the second time, so a case may call it before TearDown does. A held manager is
  // released first: the last connection's task waits in its Close, and Serve would not return
  // until that task ended. After the join, served_ can be read without a lock.
  void Stop() {
    if (!serving_.joinable()) return;
    managers_->ReleaseClose();
    ctx_.Cancel();
    serving_.join();
  }

  // In /proc/PID/stat the start time is field 22. The pid, the name and the state are fields 1 to
  // 3, the numbers 1 to 18 fill fields 4 to 21, and start comes next.
  void WriteStat(uint32_t pid, uint64_t start) {
    WriteFile(tmp_.File("proc/") + std::to_string(pid) + "/stat",
              std::to_string(pid) + " (Lumitrove) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 " +
                  std::to_string(start) + " 20\n");
  }

  // The start time follows from the pid, so pid 5000 starts at 12000, the value polkit is expected
  // to be asked about. The exe link's target need not exist, which lets cases name a missing or
  // deleted program.
  void AddProcess(uint32_t pid, uint32_t uid, const std::string& exe) {
    std::string dir = tmp_.File("proc/") + std::to_string(pid);
    MakeDir(dir);
    WriteStat(pid, 7000 + pid);
    ASSERT_EQ(::symlink(exe.c_str(), (dir + "/exe").c_str()), 0);
    // The directory's owner stands for the user the process runs as.
    Chown(dir, uid);
  }

  // An admitted client of uid, its hello read.
  std::unique_ptr<Client> Admitted(uint32_t uid) {
    auto client = std::make_unique<Client>(socket_, uid);
    EXPECT_EQ(client->Read(), Hello(uid));
    return client;
  }

  // How many of uid's sessions have closed so far.
  size_t SessionsClosed(uint32_t uid) {
    const std::vector<std::string> lines = LogLines();
    return std::count(lines.begin(), lines.end(), "session closed uid=" + std::to_string(uid));
  }
  // After the helper ended the last connection of uid's session: until the session is gone, a
  // new connection even of the same user is refused as busy.
  void AwaitSessionClosed(uint32_t uid, size_t closed_before) {
    // closed_before has to be counted before the session opens, or the line of an earlier session
    // of the same uid would end the wait too soon.
    ASSERT_TRUE(Eventually([&] { return SessionsClosed(uid) > closed_before; }, 10s));
  }

  // A worker told this path in its arguments creates the file with its pid inside, so the file's
  // presence shows that the worker is running.
  std::string Marker(const std::string& name) { return tmp_.File("marker-" + name); }
  bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  pid_t WorkerPid(const std::string& marker) {
    std::ifstream in(marker);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // Declared first because the paths below are built from it.
  rigs::TempDir tmp_;
  std::string broker_ = tmp_.File("lib/LumitroveBroker");
  std::string socket_ = tmp_.File("helper.sock");
  Config config_;
  std::shared_ptr<ManagerLog> managers_ = std::make_shared<ManagerLog>();
  // Guards authorized_, which connection threads append to.
  std::mutex mu_;
  std::vector<std::string> authorized_;
  uint32_t denied_uid_ = 1004;
  uint32_t replaced_uid_ = 1005;
  base::Context ctx_ = base::Context::Background().WithCancel();
  std::optional<UnixListener> listener_;
  std::thread serving_;
  base::Status served_;
};

TEST_F(ServerTest, RefusesPeersInTheOrderOfTheChecks) {
  AddProcess(FakePid(1002), 1002, tmp_.File("lib/copy"));
  AddProcess(FakePid(1003), 1003, broker_ + " (deleted)");
  AddProcess(FakePid(1004), 1004, broker_);
  // Polkit agrees to this one, but the authorize callback moves its start time from 12005 to 12006
  // meanwhile, so the check made afterwards no longer finds the same process.
  AddProcess(FakePid(1005), 1005, broker_);
  Start();
  struct Case {
    const char* name;
    std::optional<uint32_t> uid;
    std::optional<uint32_t> pid;
    std::string refusal;
  };
  // Pid 5000 is a proper broker process of uid 1000, so the rows that claim it for uid 0 and uid
  // 1001 differ from a good client only in the uid.
  const Case cases[] = {
      {"root peer (real credentials)", std::nullopt, std::nullopt, Refusal("access_denied", kRoot)},
      {"process id 0", 1000, 0,
       Refusal("access_denied", "Не удалось проверить подключающийся процесс")},
      {"root peer of the installed broker", 0, FakePid(1000), Refusal("access_denied", kRoot)},
      {"process of another user", 1001, FakePid(1000), Refusal("access_denied", kNotBroker)},
      {"wrong executable", 1002, std::nullopt, Refusal("access_denied", kNotBroker)},
      {"deleted executable", 1003, std::nullopt, Refusal("access_denied", kNotBroker)},
      {"polkit refusal", 1004, std::nullopt,
       Refusal("not_authorized", "Настройка защищённого соединения не разрешена")},
      {"process replaced while polkit decided", 1005, std::nullopt,
       Refusal("access_denied", kNotBroker)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(socket_, c.uid, c.pid);
    EXPECT_EQ(client.Read(), c.refusal);
    EXPECT_EQ(client.Read(), std::nullopt) << "exactly one frame, then the connection closes";
  }
  // Only the last two peers got as far as polkit, with their processes' start times.
  std::lock_guard lock(mu_);
  // Each entry is pid, start time and uid: uid 1004 has pid 4000 + 1004 = 5004 and start time 7000
  // + 5004 = 12004. Peers refused by an earlier check must not appear, as polkit could prompt a
  // user for them.
  EXPECT_EQ(authorized_, (std::vector<std::string>{"5004,12004,1004", "5005,12005,1005"}));
  // A refused peer opens no session, so no manager was made.
  EXPECT_EQ(managers_->opened, 0);
}

TEST_F(ServerTest, HelloThenSequentialDispatch) {
  Start();
  auto client = Admitted(1000);
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(authorized_, std::vector<std::string>{"5000,12000,1000"});
  }
  const std::string status = R"({"profileId":"p1","requestId":"r1","stage":"connected"})";
  struct Case {
    std::string request;
    std::string answer;
  };
  // The rows share one connection, so the request after the first "unsupported" answer also shows
  // that such an error does not end it. The status row carries needless arguments, which are
  // ignored.
  const Case cases[] = {
      {Request(7, "lumitrove/vpn", "status", "[1,2]"), Answer(7, status)},
      {Request(8, "lumitrove/vpn", "connect", R"({"profileId":"x"})"),
       Answer(8, R"({"stage":"connected"})")},
      {Request(9, "lumitrove/vpn", "disconnect"), Answer(9, R"({"stage":"disconnected"})")},
      {Request(10, "lumitrove/vpn", "restart"),
       ErrorAnswer(10, "unsupported", "Действие недоступно")},
      {Request(11, "lumitrove/session", "read"),
       ErrorAnswer(11, "unsupported", "Действие недоступно")},
  };
  for (const Case& c : cases) EXPECT_EQ(client->Call(c.request), c.answer) << c.request;
  // Neither the status request nor the unsupported ones reached an action of the manager.
  EXPECT_EQ(managers_->Calls(),
            (std::vector<std::string>{R"(connect {"profileId":"x"})", "disconnect "}));
}

TEST_F(ServerTest, FrameThatCannotBeReadEndsTheConnectionUnanswered) {
  Start();
  // In turn: a zero length, an array where an object is expected, a negative id, and text that is
  // not JSON. The first needs its explicit size of 4, since a plain literal would end at its first
  // zero byte.
  for (std::string bytes :
       {std::string("\0\0\0\0", 4), Frame("[1]"), Frame(R"({"id":-1})"), Frame("not json")}) {
    const size_t closed = SessionsClosed(1000);
    auto client = Admitted(1000);
    client->SendRaw(bytes);
    EXPECT_EQ(client->Read(), std::nullopt);
    // The next round connects as the same user and would be refused with vpn_busy while this
    // session is still closing.
    AwaitSessionClosed(1000, closed);
  }
}

TEST_F(ServerTest, DisconnectProfilesReadsTheListOfRemovedIds) {
  Start();
  auto client = Admitted(1000);
  const std::string status = R"({"profileId":"p1","requestId":"r1","stage":"connected"})";
  const std::string invalid =
      ErrorAnswer(1, "invalid_request", "Некорректные параметры отключения");
  // Holds 4096 ids and no closing bracket yet. Closed as it is, the list is accepted; with "p1"
  // appended it has 4097 and is refused, although it names the connected profile. The q prefix
  // keeps the other ids from matching p1.
  std::string many = "[";
  for (int i = 0; i < 4096; ++i) many += (i ? ",\"q" : "\"q") + std::to_string(i) + "\"";
  struct Case {
    std::string args;
    std::string answer;
    bool disconnects;
  };
  // A list that names p1 disconnects, while a valid list without it just returns the current
  // status. An id of 256 characters is still valid and one of 257 is not. A single element of the
  // wrong type spoils the list even when p1 is in it.
  const Case cases[] = {
      {R"(["p0","p1"])", Answer(1, R"({"stage":"disconnected"})"), true},
      {R"(["p2"])", Answer(1, status), false},
      {"[]", Answer(1, status), false},
      {many + "]", Answer(1, status), false},
      {many + ",\"p1\"]", invalid, false},
      {"[\"" + std::string(257, 'a') + "\"]", invalid, false},
      {"[\"" + std::string(256, 'a') + "\"]", Answer(1, status), false},
      {R"(["p1",2])", invalid, false},
      {R"({"profileIds":["p1"]})", invalid, false},
      {"\"p1\"", invalid, false},
      {"null", invalid, false},
      {"", invalid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 40));
    // The connection and its log are shared by the rows, so each row looks only at how far the
    // list of calls grew.
    size_t before = managers_->Calls().size();
    EXPECT_EQ(client->Call(Request(1, "lumitrove/vpn", "disconnectProfiles", c.args)), c.answer);
    std::vector<std::string> calls = managers_->Calls();
    if (c.disconnects) {
      ASSERT_EQ(calls.size(), before + 1);
      // Only the tunnel of that connect is named, so a newer connect would stay up.
      EXPECT_EQ(calls.back(), R"(disconnect {"requestId":"r1"})");
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
}

TEST_F(ServerTest, OneUserAtATime) {
  Start();
  const std::string busy =
      Refusal("vpn_busy", "Защищённое соединение уже используется другим пользователем");
  auto first = Admitted(1000);
  auto second = Admitted(1000);
  // Has a valid process and would be admitted on its own; only the open session of uid 1000 stands
  // in its way.
  Client other(socket_, 1001u);
  EXPECT_EQ(other.Read(), busy);

  // The session stays open while one of its connections does.
  first->Close();
  EXPECT_EQ(second->Call(Request(2, "lumitrove/vpn", "disconnect")),
            Answer(2, R"({"stage":"disconnected"})"));

  // While the last connection's session is closing, even its own user waits.
  managers_->hold_close = true;
  second->Close();
  // The fake manager records "close 1000" before it blocks, so from here the session is certain to
  // be closing and stays so until ReleaseClose.
  ASSERT_TRUE(Eventually(
      [&] {
        auto calls = managers_->Calls();
        return !calls.empty() && calls.back() == "close 1000";
      },
      10s));
  Client during(socket_, 1000u);
  EXPECT_EQ(during.Read(), busy);
  managers_->ReleaseClose();
  // Waits for the log line and not for the manager's Close to return, because the server frees the
  // session in between and uid 1001 could still be refused.
  ASSERT_TRUE(Eventually(
      [&] {
        auto lines = LogLines();
        return std::find(lines.begin(), lines.end(), "session closed uid=1000") != lines.end();
      },
      10s));
  auto next = Admitted(1001);
  std::lock_guard lock(managers_->mu);
  EXPECT_EQ(managers_->opened, 2) << "a new session gets a new manager";
}

TEST_F(ServerTest, UnsafeStateDirectoryRefusesWithSecureStorage) {
  MakeDir(tmp_.File("users"));
  // An existing directory with a mode other than the 0700 the server gives its own is refused, not
  // adjusted.
  MakeDir(tmp_.File("users/1000"), 0755);
  Start();
  Client client(socket_, 1000u);
  EXPECT_EQ(client.Read(),
            Refusal("secure_storage", "Не удалось подготовить защищённое хранилище подключения"));
  // The failure left no session behind, so a different user gets in right away.
  auto other = Admitted(1001);
  struct stat st {};
  ASSERT_EQ(::lstat(tmp_.File("users/1001").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ServerTest, ShutdownClosesConnectionsAndTheSessionThenLogs) {
  Start();
  auto a = Admitted(1000);
  auto b = Admitted(1000);
  // Returns only after Serve has, so the log lines and counters below are final.
  Stop();
  EXPECT_TRUE(served_.ok());
  EXPECT_EQ(a->Read(), std::nullopt);
  EXPECT_EQ(b->Read(), std::nullopt);
  EXPECT_FALSE(Exists(socket_)) << "closing the listener removes the socket file";
  std::vector<std::string> lines = LogLines();
  auto closed = std::find(lines.begin(), lines.end(), "session closed uid=1000");
  auto done = std::find(lines.begin(), lines.end(), "shutdown complete, 2 connection(s) closed");
  ASSERT_NE(closed, lines.end());
  ASSERT_NE(done, lines.end());
  EXPECT_LT(closed, done) << "the tunnel is gone before the shutdown is complete";
  // Two connections shared one session, so its manager is closed once, by whichever task left
  // last.
  EXPECT_EQ(managers_->closed, 1);
}

// Physical requests: one request per connection, run by the fake worker at the broker path.

TEST_F(ServerTest, PhysicalRequestRunsInTheWorkerAndEndsTheConnection) {
  Start();
  auto client = Admitted(1000);
  const std::string args = R"({"mode":"echo","url":"https://x/<a>"})";
  EXPECT_EQ(client->Call(Request(42, "lumitrove/awg2-http", "request", args)),
            Answer(42, R"({"channel":"lumitrove/awg2-http","method":"request",)"
                       R"("args":{"mode":"echo","url":"https://x/\u003ca\u003e"}})"));
  EXPECT_EQ(client->Read(), std::nullopt);
}

TEST_F(ServerTest, WorkerAnswersThatAreNotOneFrameWithTheId) {
  Start();
  struct Case {
    const char* mode;
    std::string answer;
  };
  const std::string bad_answer =
      ErrorAnswer(5, "network_unavailable", "Неверный ответ служебного модуля");
  const std::string failed = ErrorAnswer(5, "network_unavailable", "Служебный запрос не выполнен");
  // An error the worker reports properly is passed on with its own code. The other modes end in
  // network_unavailable, with one text for an answer that breaks the protocol and another for a
  // run that failed.
  const Case cases[] = {
      {"wrong-id", bad_answer},
      {"trailing", bad_answer},
      {"flood", failed},
      {"exit1", failed},
      {"error", ErrorAnswer(5, "network_timeout", "Сервер не ответил вовремя")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const size_t closed = SessionsClosed(1000);
    auto client = Admitted(1000);
    std::string args = std::string(R"({"mode":")") + c.mode + "\"}";
    EXPECT_EQ(client->Call(Request(5, "lumitrove/linux-update", "fetchManifest", args)), c.answer);
    EXPECT_EQ(client->Read(), std::nullopt) << "one request per connection";
    // Without this wait the next row's client could be refused with vpn_busy.
    AwaitSessionClosed(1000, closed);
  }
}

TEST_F(ServerTest, UntrustedBrokerStartsNoWorker) {
  Start();
  // Write access to a directory lets its group replace the files in it, whatever the modes of
  // those files, so the broker at this path no longer counts as trusted.
  ASSERT_EQ(::chmod(tmp_.File("lib").c_str(), 0775), 0);
  auto client = Admitted(1001);
  // The admission checks the file, not its directory; the root worker needs both.
  const std::string marker = Marker("untrusted");
  EXPECT_EQ(
      client->Call(Request(3, "lumitrove/awg2-http", "request", R"({"marker":")" + marker + "\"}")),
      ErrorAnswer(3, "access_denied", "Служебный модуль не прошёл проверку"));
  // The refusal came before the program was started, not after it failed.
  EXPECT_FALSE(Exists(marker));
}

TEST_F(ServerTest, NinthPhysicalRequestIsBusyButCancelIsAnswered) {
  Start();
  std::vector<std::unique_ptr<Client>> running;
  // A connection carries one physical request and then closes, so eight at once need eight
  // clients.
  for (int i = 0; i < 8; ++i) {
    running.push_back(Admitted(1000));
    running.back()->Send(
        Request(i + 1, "lumitrove/awg2-http", "request",
                R"({"mode":"sleep","marker":")" + Marker(std::to_string(i)) + "\"}"));
  }
  // Sending proves nothing about running: the ninth request is sure to meet a full house only when
  // the eight markers exist.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(Eventually([&] { return Exists(Marker(std::to_string(i))); }, 10s));
  auto ninth = Admitted(1000);
  EXPECT_EQ(ninth->Call(Request(9, "lumitrove/ping", "probeLocations", R"({"requestId":"b"})")),
            ErrorAnswer(9, "busy", "Дождитесь завершения служебного запроса"));
  // Cancel is answered without a free worker place, or nobody could end a probe while the places
  // are taken. The answer is false because the probe with id b was refused and never ran.
  auto cancel = Admitted(1000);
  EXPECT_EQ(cancel->Call(Request(10, "lumitrove/ping", "cancel", R"({"requestId":"b"})")),
            Answer(10, R"({"cancelled":false})"));
}

TEST_F(ServerTest, ProbeIdsAndCancel) {
  Start();
  auto first = Admitted(1000);
  first->Send(Request(1, "lumitrove/ping", "probeLocations",
                      R"({"requestId":"p","mode":"sleep","marker":")" + Marker("first") + "\"}"));
  ASSERT_TRUE(Eventually([&] { return Exists(Marker("first")); }, 10s));
  // A newer probe with the same id ends the older one and runs to its own end.
  auto second = Admitted(1000);
  // The key is spelled RequestID here and still counts as the same id as requestId "p", so keys
  // are matched without regard to case. With no sleep mode the worker answers at once.
  second->Send(Request(2, "lumitrove/ping", "probeLocations", R"({"RequestID":"p"})"));
  EXPECT_EQ(first->Read(), ErrorAnswer(1, "timeout", "Время ожидания служебного запроса истекло"));
  EXPECT_EQ(second->Read(), Answer(2, R"({"channel":"lumitrove/ping","method":"probeLocations",)"
                                      R"("args":{"RequestID":"p"}})"));

  auto third = Admitted(1000);
  third->Send(Request(3, "lumitrove/ping", "probeLocations",
                      R"({"requestId":"q","mode":"sleep","marker":")" + Marker("third") + "\"}"));
  ASSERT_TRUE(Eventually([&] { return Exists(Marker("third")); }, 10s));
  struct Case {
    std::string args;
    std::string answer;
  };
  const std::string invalid = ErrorAnswer(4, "invalid_request", "Неверный запрос проверки");
  // An unknown or empty id is no error, there is simply nothing to cancel, whereas an overlong id,
  // a number or an array is refused. The row with q has to come last because it ends the probe
  // that the earlier rows must leave running.
  const Case cases[] = {
      {R"({"requestId":"other"})", Answer(4, R"({"cancelled":false})")},
      {R"({"requestId":""})", Answer(4, R"({"cancelled":false})")},
      {"{\"requestId\":\"" + std::string(129, 'q') + "\"}", invalid},
      {R"({"requestId":7})", invalid},
      {"[]", invalid},
      {R"({"requestId":"q"})", Answer(4, R"({"cancelled":true})")},
  };
  for (const Case& c : cases) {
    auto client = Admitted(1000);
    EXPECT_EQ(client->Call(Request(4, "lumitrove/ping", "cancel", c.args)), c.answer) << c.args;
  }
  // The cancelled probe's own connection still gets an answer, in the form of a timeout.
  EXPECT_EQ(third->Read(), ErrorAnswer(3, "timeout", "Время ожидания служебного запроса истекло"));
}

TEST_F(ServerTest, ProbeLocationsNeedsAnId) {
  Start();
  // An empty id is refused here though cancel accepts it: a probe without an id could not be
  // cancelled later.
  for (std::string args : {std::string(R"({"requestId":""})"), std::string("{}"),
                           "{\"requestId\":\"" + std::string(129, 'q') + "\"}"}) {
    const size_t closed = SessionsClosed(1000);
    auto client = Admitted(1000);
    EXPECT_EQ(client->Call(Request(6, "lumitrove/ping", "probeLocations", args)),
              ErrorAnswer(6, "invalid_request", "Неверный запрос проверки"))
        << args;
    EXPECT_EQ(client->Read(), std::nullopt) << "one request per connection";
    AwaitSessionClosed(1000, closed);
  }
}

TEST_F(ServerTest, AnyFrameFromThePeerCancelsTheRunningRequest) {
  Start();
  auto client = Admitted(1000);
  client->Send(Request(1, "lumitrove/awg2-http", "request",
                       R"({"mode":"sleep","marker":")" + Marker("cancel") + "\"}"));
  ASSERT_TRUE(Eventually([&] { return Exists(Marker("cancel")); }, 10s));
  pid_t worker = WorkerPid(Marker("cancel"));
  // This would be a valid request on an idle connection. During a physical request the server's
  // watcher thread reads it, discards it and cancels the call.
  client->Send(Request(2, "lumitrove/vpn", "status"));
  EXPECT_EQ(client->Read(), ErrorAnswer(1, "timeout", "Время ожидания служебного запроса истекло"));
  EXPECT_EQ(client->Read(), std::nullopt) << "the further frame is never answered";
  // Signal 0 delivers nothing and only asks whether the process exists. It fails once the worker
  // has ended and been reaped, so a leftover zombie would fail the case too.
  EXPECT_TRUE(Eventually([&] { return ::kill(worker, 0) != 0; }, 10s));
}

TEST_F(ServerTest, ClosingTheConnectionStopsTheWorker) {
  Start();
  auto client = Admitted(1000);
  client->Send(Request(1, "lumitrove/ping", "probeLocations",
                       R"({"requestId":"z","mode":"sleep","marker":")" + Marker("close") + "\"}"));
  ASSERT_TRUE(Eventually([&] { return Exists(Marker("close")); }, 10s));
  pid_t worker = WorkerPid(Marker("close"));
  // The end of the stream wakes the same watcher that a further frame does. Nobody is left to read
  // an answer, so the worker's disappearance is the only thing to check.
  client->Close();
  EXPECT_TRUE(Eventually([&] { return ::kill(worker, 0) != 0; }, 10s));
}

}  // namespace
}  // namespace lumitrove::elevation
