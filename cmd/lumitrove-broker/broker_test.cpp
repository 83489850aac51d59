// The broker as the desktop host sees it: frames on its standard streams, byte for byte.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/files.h"
#include "base/text.h"
#include "broker/secure_store.h"
#include "broker/state_cipher.h"
#include "broker/testing/broker_process.h"
#include "broker/testing/test_dir.h"
#include "broker/user_state.h"
#include "helper/elevation/testing/fake_helper.h"
#include "net/digest.h"

namespace lumitrove::broker {
namespace {

using base::testing::ReadFile;

using elevation::testing::FakeHelper;
using net::Sha256Hex;
using testing::BrokerProcess;

// Writing to a broker that has already exited raises SIGPIPE, which by default would end the whole
// test program. With the signal ignored the write fails with an error instead. The initializer
// does this before the tests run.
const bool kIgnorePipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// The id in the planted states. Getting it back shows that the planted file was decrypted, since a
// newly made state would carry a random id.
constexpr char kDeviceId[] = "device-0123456789abcdef";

// Builds the request text by hand, so its bytes are known exactly. args is raw JSON and goes in as
// it is: a string argument must bring its own quotes. Without args the key is left out, which is a
// different request from one whose args are the text null.
std::string Req(uint64_t id, const std::string& channel, const std::string& method,
                const std::optional<std::string>& args = std::nullopt) {
  std::string body = "{\"id\":" + std::to_string(id) + ",\"channel\":\"" + channel +
                     "\",\"method\":\"" + method + "\"";
  if (args) body += ",\"args\":" + *args;
  return body + "}";
}

// The whole expected reply, compared byte for byte; result is raw JSON, so an absent value is
// written as "null" and a string with its quotes.
std::string Ok(uint64_t id, const std::string& result) {
  return "{\"id\":" + std::to_string(id) + ",\"result\":" + result + "}";
}

// An error reply carries a null result before the error object. Code and message are not escaped
// here, so they must hold no quotes or backslashes.
std::string Err(uint64_t id, const std::string& code, const std::string& message) {
  return "{\"id\":" + std::to_string(id) + ",\"result\":null,\"error\":{\"code\":\"" + code +
         "\",\"message\":\"" + message + "\"}}";
}

// Adds quotes and escapes nothing: the text must be free of characters JSON escapes, or already be
// escaped as in LibraryLimits.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// Gets the name the way the broker does, to predict the device name. The buffer starts zeroed and
// its last byte is never offered, so even a name cut short ends in a null.
std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Being root is not enough in some containers, so a namespace is really made. The static keeps the
// answer, and the command runs at most once per process.
bool CanMakeMountNamespace() {
  static const bool kOk =
      ::geteuid() == 0 &&
      std::system("unshare --mount --propagation private true 2>/dev/null") == 0;
  return kOk;
}

// Gives each test its own home, data directory, fake keyring and helper directory under one
// temporary directory, and starts brokers with env_ as their environment. env_ is handed over when
// a broker is made, so a test changes it before the start.
class BrokerTest : public ::testing::Test {
 protected:
  BrokerTest() {
    bin_ = tmp_.path() + "/bin";
    run_ = tmp_.path() + "/run";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(run_);
    std::filesystem::copy_file(LUMITROVE_FAKE_SECRET_TOOL, bin_ + "/secret-tool");
    ::chmod((bin_ + "/secret-tool").c_str(), 0755);
    env_ = {{"PATH", bin_ + ":/usr/bin:/bin"},
            {"HOME", tmp_.path()},
            {"XDG_DATA_HOME", tmp_.path() + "/data"},
            {"FAKE_SECRET_DIR", tmp_.path()}};
  }

  // Holds only while XDG_DATA_HOME is the directory set in the constructor; tests that change or
  // erase it spell out the path they expect.
  std::string StateDir() const { return tmp_.path() + "/data/lumitrove"; }
  std::string StateFile() const { return StateDir() + "/" + kStateFileName; }

  // A key in the fake keyring and a state sealed with it.
  void PlantState(UserState state) {
    // The key is the 32 bytes 1 to 32, kept in the fake keyring's file as 64 hex digits. The
    // stream is a temporary, closed at the end of its statement, so the file is complete before a
    // broker starts.
    std::string key(32, '\0');
    for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i + 1);
    std::ofstream(tmp_.path() + "/secret") << base::HexEncode(key);
    std::filesystem::create_directories(StateDir());
    ::chmod(StateDir().c_str(), 0700);
    auto json = EncodeUserState(state);
    // A failed ASSERT returns from this function only; the calling test goes on, without a planted
    // state.
    ASSERT_TRUE(json);
    auto sealed = SealState(key, *json);
    ASSERT_TRUE(sealed);
    std::ofstream(StateFile(), std::ios::binary) << *sealed;
    ::chmod(StateFile().c_str(), 0600);
  }
  // A state with a device id and otherwise the defaults of a new one: no library, site exceptions
  // off, an empty ping cache.
  void PlantState() {
    UserState s;
    s.device_id = kDeviceId;
    PlantState(s);
  }

  // The broker in a mount namespace whose /run/lumitrove is this test's directory, so the
  // helper socket it dials is the fake's (or absent).
  std::unique_ptr<BrokerProcess> StartWithHelperDir() {
    // sh -c takes the first word after its script as $0, so run_ becomes the source of the bind
    // mount, and the words that follow it, the broker's command line, are executed as "$@". The
    // mounts are private to this namespace and vanish with it.
    return std::make_unique<BrokerProcess>(
        env_,
        std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                 "mount -t tmpfs tmpfs /run && mkdir -p /run/lumitrove && "
                                 "mount --bind \"$0\" /run/lumitrove && exec \"$@\"",
                                 run_});
  }
  std::unique_ptr<BrokerProcess> Start() { return std::make_unique<BrokerProcess>(env_); }
  std::string HelperSocket() const { return run_ + "/helper.sock"; }

  // Closes the input and expects a clean exit with nothing on standard error.
  void Finish(BrokerProcess& broker, int code = 0) {
    // End of input is what tells the broker to stop. The exit is awaited before standard error is
    // compared, so output written while shutting down counts too.
    broker.CloseInput();
    EXPECT_EQ(broker.Wait(), code);
    EXPECT_EQ(broker.Stderr(), "");
  }

  // Declared first: it exists before the constructor builds paths from it, and it is destroyed
  // after the other members.
  testing::TestDir tmp_;
  std::string bin_;
  std::string run_;
  std::map<std::string, std::string> env_;
};

// One request frame's text and the exact text of its reply.
struct Exchange {
  std::string request;
  std::string reply;
};

// Sends a request only after the one before it was answered, so later rows can rely on what
// earlier ones stored. The trace is cut to 200 characters because some requests are over a
// megabyte long.
void RunExchanges(BrokerProcess& broker, const std::vector<Exchange>& exchanges) {
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.request.substr(0, 200));
    auto reply = broker.Ask(e.request);
    // Without a reply the remaining rows are given up, but only this function returns; the test
    // that called it continues.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, e.reply);
  }
}

// The next `count` replies by their ids; fewer when the broker falls silent for 10 s.
std::map<uint64_t, std::string> Replies(BrokerProcess& broker, size_t count) {
  // Keyed by id because replies leave in the order the requests finish. The loop counts distinct
  // ids, so a second reply with the same id would not count as another.
  std::map<uint64_t, std::string> replies;
  while (replies.size() < count) {
    auto body = broker.Read();
    if (!body) break;
    replies[nlohmann::json::parse(*body)["id"].get<uint64_t>()] = *body;
  }
  return replies;
}

// The pid the stand-in for secret-tool writes when it starts to wait; 0 after 20 s.
pid_t WaitForSecretToolPid(const std::string& dir) {
  // 2000 tries of 10 ms make the 20 s. The file is opened anew each time, since it may not exist
  // yet or may still be empty, in which case reading the number fails and the next try follows.
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream in(dir + "/pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// One broker goes through the library, device and ping cache methods in an order that matters: the
// library saved by request 7 is what 8 reads, and after the clear in 9 request 10 finds null. The
// refused saves in 3 to 6 come earlier and must leave nothing behind.
TEST_F(BrokerTest, StateBackedMethods) {
  PlantState();
  auto broker = Start();
  const std::string library = R"({"format":"lumitrove-client-library","version":2.0,"p":"<x>"})";
  const std::string library_arg =
      R"("{\"format\":\"lumitrove-client-library\",\"version\":2.0,\"p\":\"<x>\"}")";
  const std::string library_reply =
      R"("{\"format\":\"lumitrove-client-library\",\"version\":2.0,\"p\":\"\u003cx\u003e\"}")";
  // One byte more than 1 MiB, which request 17 sees refused. The cache from request 15 is emptied
  // only by the null in 19, as 20 shows.
  const std::string big_cache(1024 * 1024 + 1, 'c');
  RunExchanges(
      *broker,
      {
          {Req(1, "lumitrove/session", "read"), Ok(1, "null")},
          {Req(2, "lumitrove/session", "save", "5"),
           Err(2, "invalid_request", "Недопустимый текст запроса")},
          {Req(3, "lumitrove/session", "save", R"("{\"format\":\"other\",\"version\":2}")"),
           Err(3, "storage_failed", "Неверный формат профилей")},
          {Req(4, "lumitrove/session", "save",
               R"("{\"format\":\"lumitrove-client-library\",\"version\":\"2\"}")"),
           Err(4, "storage_failed", "Неверный формат профилей")},
          {Req(5, "lumitrove/session", "save", R"("{\"version\":2}")"),
           Err(5, "storage_failed", "Неверный формат профилей")},
          {Req(6, "lumitrove/session", "save", R"("[1]")"),
           Err(6, "storage_failed", "Неверный формат профилей")},
          {Req(7, "lumitrove/session", "save", library_arg), Ok(7, "null")},
          {Req(8, "lumitrove/session", "read"), Ok(8, library_reply)},
          {Req(9, "lumitrove/session", "clear"), Ok(9, "null")},
          {Req(10, "lumitrove/session", "read"), Ok(10, "null")},
          {Req(11, "lumitrove/session", "remove"),
           Err(11, "unsupported", "Действие недоступно в этой версии приложения")},
          {Req(12, "lumitrove/device", "id"), Ok(12, Quote(kDeviceId))},
          {Req(13, "lumitrove/device", "info"),
           Ok(13, std::string("{\"id\":\"") + kDeviceId + "\",\"name\":\"Linux · " +
                      HostName().substr(0, 110) + "\",\"appVersion\":\"1.1.54\"}")},
          {Req(14, "lumitrove/vpn", "readPingCache"), Ok(14, "\"\"")},
          {Req(15, "lumitrove/vpn", "writePingCache", R"("c<1>")"), Ok(15, "null")},
          {Req(16, "lumitrove/vpn", "readPingCache"), Ok(16, R"("c\u003c1\u003e")")},
          {Req(17, "lumitrove/vpn", "writePingCache", Quote(big_cache)),
           Err(17, "invalid_request", "Слишком большой кэш")},
          {Req(18, "lumitrove/vpn", "writePingCache", "{}"),
           Err(18, "invalid_request", "Недопустимый текст запроса")},
          {Req(19, "lumitrove/vpn", "writePingCache", "null"), Ok(19, "null")},
          {Req(20, "lumitrove/vpn", "readPingCache"), Ok(20, "\"\"")},
      });
  // The library and the cache live on in the encrypted file.
  broker->Send(Req(21, "lumitrove/session", "save", library_arg));
  EXPECT_EQ(broker->Read(), Ok(21, "null"));
  // The library has just been saved, so finding its format name among the file's raw bytes would
  // mean that it lies there unencrypted.
  EXPECT_EQ(ReadFile(StateFile()).find("lumitrove-client-library"), std::string::npos);
  Finish(*broker);
  // A new process has nothing in memory from the first: the replies must come from the file,
  // opened with the key in the keyring.
  auto again = Start();
  EXPECT_EQ(again->Ask(Req(1, "lumitrove/session", "read")), Ok(1, library_reply));
  EXPECT_EQ(again->Ask(Req(2, "lumitrove/device", "id")), Ok(2, Quote(kDeviceId)));
  Finish(*again);
}

TEST_F(BrokerTest, LibraryLimits) {
  PlantState();
  auto broker = Start();
  // Already escaped for use inside a JSON string, so Quote can wrap it. The 2 MiB of < appended to
  // it take 12 MiB at six bytes each in the state's JSON, above the 8 MiB of kMaxStateJson, so the
  // save fails at writing and not at the first look at its size.
  const std::string head = R"({\"format\":\"lumitrove-client-library\",\"version\":2,\"p\":\")";
  // Passes the size test, but every < becomes six bytes in the state's JSON.
  std::string escaped_body = head + std::string(2 * 1024 * 1024, '<') + "\\\"}";
  broker->Send(Req(1, "lumitrove/session", "save", Quote(escaped_body)));
  // Megabytes decoded, checked and escaped take a while on a machine whose cores are all busy.
  EXPECT_EQ(broker->Read(60000),
            Err(1, "storage_failed", "Не удалось безопасно сохранить профили"));
  // The failed save must not stay in memory either: the library still reads as none.
  EXPECT_EQ(broker->Ask(Req(3, "lumitrove/session", "read")), Ok(3, "null"));
  Finish(*broker);
}

// Requests the broker answers without the stored state, and those it turns away before any method
// sees them: id 0, or a channel or method name of 97 characters.
TEST_F(BrokerTest, StatelessMethodsAndAdmission) {
  PlantState();
  auto broker = Start();
  // 512 KiB is the largest configuration accepted here; request 3 adds one byte and is refused.
  const std::string max_config(512 * 1024, 'k');
  // A name of 96 characters passes admission and fails later as an unsupported channel, while one
  // of 97 is an invalid request. The two error codes tell the stages apart.
  const std::string name96(96, 'n');
  const std::string name97(97, 'n');
  RunExchanges(
      *broker,
      {
          {Req(1, "lumitrove/vpn", "configFingerprint", R"("abc")"),
           Ok(1, Quote(Sha256Hex("abc")))},
          {Req(2, "lumitrove/vpn", "configFingerprint", Quote(max_config)),
           Ok(2, Quote(Sha256Hex(max_config)))},
          {Req(3, "lumitrove/vpn", "configFingerprint", Quote(max_config + "k")),
           Err(3, "config_invalid", "Не удалось прочитать конфигурацию")},
          {Req(4, "lumitrove/vpn", "configFingerprint", R"("")"),
           Err(4, "config_invalid", "Не удалось прочитать конфигурацию")},
          {Req(5, "lumitrove/vpn", "configFingerprint", "7"),
           Err(5, "invalid_request", "Недопустимый текст запроса")},
          {Req(6, "lumitrove/site_routing", "normalizeDomain",
               R"({"input":" HTTPS://Пример.РФ/путь?q=1 "})"),
           Ok(6, R"({"ascii":"xn--e1afmkfd.xn--p1ai","display":"пример.рф"})")},
          {Req(7, "lumitrove/site_routing", "normalizeDomain", R"({"input":"localhost"})"),
           Err(7, "site_routing_domain_invalid", "Введите домен или ссылку на сайт")},
          {Req(8, "lumitrove/site_routing", "normalizeDomain", R"({"input":5})"),
           Err(8, "site_routing_domain_invalid", "Введите домен или ссылку на сайт")},
          {Req(9, "lumitrove/site_routing", "normalizeDomain", "[]"),
           Err(9, "invalid_request", "Недопустимые параметры")},
          {Req(10, "lumitrove/site_routing", "normalizeDomain"),
           Err(10, "site_routing_domain_invalid", "Введите домен или ссылку на сайт")},
          {Req(11, "lumitrove/routing", "anything"),
           Err(11, "unsupported", "Исключения приложений недоступны в версии Linux")},
          {Req(12, "lumitrove/nowhere", "read"),
           Err(12, "unsupported", "Действие недоступно в этой версии приложения")},
          {Req(13, "lumitrove/awg2-http", "request", "[1]"),
           Err(13, "invalid_request", "Недопустимые параметры")},
          {Req(0, "lumitrove/session", "read"),
           Err(0, "invalid_request", "Недопустимый запрос приложения")},
          {Req(14, name97, "read"), Err(14, "invalid_request", "Недопустимый запрос приложения")},
          {Req(15, "lumitrove/session", name97),
           Err(15, "invalid_request", "Недопустимый запрос приложения")},
          {Req(16, name96, "read"),
           Err(16, "unsupported", "Действие недоступно в этой версии приложения")},
      });
  // The physical network as discovery sees it, the same in all three methods.
  auto context = broker->Ask(Req(18, "lumitrove/vpn", "physicalNetworkContext"));
  auto identity = broker->Ask(Req(19, "lumitrove/vpn", "networkIdentity"));
  auto transport = broker->Ask(Req(20, "lumitrove/vpn", "networkTransport"));
  ASSERT_TRUE(context && identity && transport);
  // What network the machine has is not known in advance, so the three replies are compared with
  // each other and not with fixed text.
  auto c = nlohmann::json::parse(*context)["result"];
  auto id = nlohmann::json::parse(*identity)["result"].get<std::string>();
  auto tr = nlohmann::json::parse(*transport)["result"].get<std::string>();
  // The context gives an unknown network as an empty identity, where networkIdentity says
  // "unknown"; the transport is the same in both methods.
  EXPECT_EQ(id, c["identity"] == "" ? "unknown" : c["identity"].get<std::string>());
  EXPECT_EQ(tr, c["transport"]);
  // Args written as " null " are not the four letters null.
  broker->Send(
      R"({"id":17,"channel":"lumitrove/site_routing","method":"normalizeDomain","args": null })");
  // The reply is the one request 10 got without any args: no input to normalize.
  EXPECT_EQ(broker->Read(),
            Err(17, "site_routing_domain_invalid", "Введите домен или ссылку на сайт"));
  Finish(*broker);
}

TEST_F(BrokerTest, UnreadableStateAnswersEachMethodsOwnRecord) {
  PlantState();
  // The state file is there but its key cannot be had, so requests that need the state fail, each
  // with the code and message of its own method. Connect is among them because it sends the stored
  // site settings along.
  env_["FAKE_SECRET_MODE"] = "locked";
  // Taken before the start and compared after the exit: a state that cannot be read must not be
  // replaced by a new one, or the user's profiles would be lost. The save, clear and cache write
  // in the table each try to change it.
  std::string before = ReadFile(StateFile());
  auto broker = Start();
  RunExchanges(
      *broker,
      {
          {Req(1, "lumitrove/session", "read"),
           Err(1, "storage_read_failed",
               "Не удалось расшифровать сохранённые профили. Данные не перезаписаны.")},
          {Req(2, "lumitrove/session", "save",
               R"("{\"format\":\"lumitrove-client-library\",\"version\":2}")"),
           Err(2, "storage_failed", "Не удалось безопасно сохранить профили")},
          {Req(3, "lumitrove/session", "clear"),
           Err(3, "storage_failed", "Не удалось безопасно сохранить данные")},
          {Req(4, "lumitrove/vpn", "readPingCache"),
           Err(4, "storage_failed", "Не удалось безопасно сохранить данные")},
          {Req(5, "lumitrove/vpn", "writePingCache", R"("x")"),
           Err(5, "storage_failed", "Не удалось безопасно сохранить данные")},
          {Req(6, "lumitrove/device", "id"),
           Err(6, "device_identity_unavailable", "Не удалось прочитать идентификатор установки")},
          {Req(7, "lumitrove/device", "info"),
           Err(7, "device_identity_unavailable", "Не удалось прочитать идентификатор установки")},
          {Req(8, "lumitrove/site_routing", "getSettings"),
           Err(8, "site_routing_storage", "Не удалось прочитать сохранённые настройки")},
          {Req(9, "lumitrove/vpn", "connect", "{}"),
           Err(9, "site_routing_storage", "Не удалось прочитать сохранённые настройки")},
      });
  Finish(*broker);
  EXPECT_EQ(ReadFile(StateFile()), before);
}

TEST_F(BrokerTest, MissingSecretToolCreatesNothing) {
  env_["PATH"] = tmp_.path() + "/nowhere";
  auto broker = Start();
  EXPECT_EQ(broker->Ask(Req(1, "lumitrove/device", "id")),
            Err(1, "device_identity_unavailable", "Не удалось прочитать идентификатор установки"));
  Finish(*broker);
  // Nothing was planted, and without a key there is nothing to seal a new state with, so no file
  // may appear.
  EXPECT_FALSE(std::filesystem::exists(StateFile()));
}

// A secret service that answers late (an unlock prompt answered after a while): the methods
// that need no state are answered meanwhile, the state's as soon as it is open.
TEST_F(BrokerTest, MethodsWithoutStateAreAnsweredWhileTheSecretServiceIsSlow) {
  UserState state;
  state.device_id = kDeviceId;
  state.library = R"({"format":"lumitrove-client-library","version":2})";
  PlantState(state);
  env_["FAKE_SECRET_MODE"] = "gate";
  auto broker = Start();
  // Sent first on purpose: if requests were served one after another, this one would hold up the
  // three behind it.
  broker->Send(Req(1, "lumitrove/session", "read"));
  broker->Send(Req(2, "lumitrove/vpn", "configFingerprint", R"("abc")"));
  broker->Send(Req(3, "lumitrove/vpn", "status"));
  broker->Send(Req(4, "lumitrove/update", "currentVersion"));
  // Request 1 cannot be among these, as its state is not open yet. Were its reply to come early,
  // one of the ids 2 to 4 would be missing and a check below would fail.
  auto early = Replies(*broker, 3);
  ASSERT_EQ(early.size(), 3u) << "answered only once the secret service did";
  EXPECT_EQ(early[2], Ok(2, Quote(Sha256Hex("abc"))));
  // The stage depends on whether the machine has a helper running, so only the start of the result
  // is checked.
  EXPECT_NE(early[3].find(R"("result":{"stage":)"), std::string::npos) << early[3];
  EXPECT_EQ(early[4], Ok(4, R"({"versionName":"1.1.54","versionCode":62})"));
  // Creating the file is the signal; it needs no content.
  std::ofstream(tmp_.path() + "/release").flush();
  // The read sent at the start was waiting, not refused: it is answered with the planted library
  // once the state opens.
  EXPECT_EQ(broker->Read(), Ok(1, R"("{\"format\":\"lumitrove-client-library\",\"version\":2}")"));
  Finish(*broker);
}

// A secret service that never answers: the broker serves what needs no state and, at the end
// of its input, stops the secret-tool run and exits as usual.
TEST_F(BrokerTest, EndOfInputWhileTheSecretServiceNeverAnswers) {
  PlantState();
  std::string before = ReadFile(StateFile());
  env_["FAKE_SECRET_MODE"] = "hang";
  auto broker = Start();
  EXPECT_EQ(broker->Ask(Req(1, "lumitrove/vpn", "configFingerprint", R"("abc")")),
            Ok(1, Quote(Sha256Hex("abc"))));
  // No reply is awaited: this request is still waiting for the state when the input closes, and
  // the broker must exit all the same.
  broker->Send(Req(2, "lumitrove/session", "read"));
  // Makes sure that secret-tool is really running before the input ends; otherwise the check for a
  // leftover process would prove nothing.
  pid_t secret_tool = WaitForSecretToolPid(tmp_.path());
  ASSERT_GT(secret_tool, 0);
  Finish(*broker);
  // Signal 0 delivers nothing and only asks whether the process exists. A process that was killed
  // but not yet reaped would still exist, so a failure here shows that it was reaped as well.
  EXPECT_NE(::kill(secret_tool, 0), 0) << "secret-tool outlived the broker";
  EXPECT_EQ(ReadFile(StateFile()), before);
}

// Two sessions of one user, each with its broker on the same state and keyring: what either
// stores is there for both, and after both have gone.
TEST_F(BrokerTest, TwoBrokersOfOneUserKeepEachOthersChanges) {
  PlantState();
  // Both are running before anything is stored. A broker that wrote back only the state it had
  // opened would erase what the other saved since, so the three writes alternate between them and
  // touch three different fields.
  auto first = Start();
  auto second = Start();
  const std::string library_arg = R"("{\"format\":\"lumitrove-client-library\",\"version\":2}")";
  RunExchanges(*first, {{Req(1, "lumitrove/session", "save", library_arg), Ok(1, "null")}});
  RunExchanges(*second, {{Req(1, "lumitrove/update", "writeUpdatePreferences", R"("prefs")"),
                          Ok(1, "null")}});
  RunExchanges(*first, {{Req(2, "lumitrove/vpn", "writePingCache", R"("cache")"), Ok(2, "null")}});
  // Ids belong to one broker's stream, so the same rows, ids included, can be asked of each of the
  // three brokers.
  const std::vector<Exchange> everything = {
      {Req(3, "lumitrove/session", "read"), Ok(3, library_arg)},
      {Req(4, "lumitrove/update", "readUpdatePreferences"), Ok(4, R"("prefs")")},
      {Req(5, "lumitrove/vpn", "readPingCache"), Ok(5, R"("cache")")},
  };
  // The second broker wrote only the preferences, so the library and the cache have to reach it
  // from the first.
  RunExchanges(*second, everything);
  RunExchanges(*first, everything);
  Finish(*first);
  Finish(*second);
  // Both writers have exited, so this broker shows what the file itself holds.
  auto later = Start();
  RunExchanges(*later, everything);
  Finish(*later);
}

// A home reached through a symbolic link, as where /home links to another disk: the state is
// kept there and an update package in the directory the broker names is taken.
TEST_F(BrokerTest, HomeThroughASymbolicLink) {
  // The real directory is disk/user, and home is a link to disk. HOME is home/user, so the link is
  // a parent of the home and not the home itself.
  std::string disk = tmp_.path() + "/disk";
  std::filesystem::create_directories(disk + "/user");
  ASSERT_EQ(::symlink(disk.c_str(), (tmp_.path() + "/home").c_str()), 0);
  env_["HOME"] = tmp_.path() + "/home/user";
  // Without it the broker falls back to .local/share under HOME, which leads through the link.
  env_.erase("XDG_DATA_HOME");
  const std::string library_arg = R"("{\"format\":\"lumitrove-client-library\",\"version\":2}")";
  auto broker = Start();
  RunExchanges(*broker, {{Req(1, "lumitrove/session", "save", library_arg), Ok(1, "null")},
                         {Req(2, "lumitrove/session", "read"), Ok(2, library_arg)}});
  auto dir = broker->Ask(Req(3, "lumitrove/update", "updateCacheDir"));
  ASSERT_TRUE(dir);
  std::string package_dir = nlohmann::json::parse(*dir)["result"].get<std::string>();
  // The path is given as HOME spells it, not resolved to the disk behind the link.
  EXPECT_EQ(package_dir, tmp_.path() + "/home/user/.local/share/lumitrove/updates");
  // The stream does not create directories, so the package can only be written if the broker has
  // made the one it named. If it had not, the hash below would fail.
  std::ofstream(package_dir + "/lumitrove-63.deb") << "package";
  EXPECT_EQ(broker->Ask(Req(4, "lumitrove/update", "sha256File",
                            nlohmann::json{{"path", package_dir + "/lumitrove-63.deb"}}.dump())),
            Ok(4, Quote(Sha256Hex("package"))));
  Finish(*broker);
  // Looked up by the real path, to show that the state landed on the disk behind the link.
  EXPECT_TRUE(std::filesystem::exists(disk + "/user/.local/share/lumitrove/" + kStateFileName));
  auto again = Start();
  RunExchanges(*again, {{Req(1, "lumitrove/session", "read"), Ok(1, library_arg)}});
  Finish(*again);
}

// A data directory planted as a symbolic link in a shared sticky directory (which the system
// may not protect) is refused: the state stays unreadable and nothing goes where the link leads.
TEST_F(BrokerTest, DataDirectoryPlantedAsALinkIsRefused) {
  const std::string shared = tmp_.path() + "/shared";
  const std::string chosen = tmp_.path() + "/chosen";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(chosen);
  // Writable for everyone with the sticky bit, like /tmp: any user could have put a lumitrove
  // entry there before the broker's first start.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The link bears the name of the data directory the broker would make under XDG_DATA_HOME.
  ASSERT_EQ(::symlink(chosen.c_str(), (shared + "/lumitrove").c_str()), 0);
  env_["XDG_DATA_HOME"] = shared;
  auto broker = Start();
  RunExchanges(
      *broker,
      {{Req(1, "lumitrove/device", "id"),
        Err(1, "device_identity_unavailable", "Не удалось прочитать идентификатор установки")}});
  Finish(*broker);
  // The refusal must come before the first write: no state file, directory or temporary file may
  // have gone through the link.
  EXPECT_TRUE(std::filesystem::is_empty(chosen));
}

// A relative XDG_DATA_HOME names no place of its own: the home's data directory is used, and
// nothing is made under the directory the broker was started in.
TEST_F(BrokerTest, RelativeDataHomeIsIgnored) {
  std::string cwd = tmp_.path() + "/cwd";
  std::filesystem::create_directories(cwd);
  env_["XDG_DATA_HOME"] = "data";
  // The wrapper changes to cwd, passed as $0, before it executes the broker. If the relative name
  // were used, data would appear there, where the last check looks.
  BrokerProcess broker(env_, {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd});
  auto id = broker.Ask(Req(1, "lumitrove/device", "id"));
  ASSERT_TRUE(id);
  // No state was planted, so the id is new and random, and only the text before it can be
  // compared.
  EXPECT_EQ(id->rfind(R"({"id":1,"result":")", 0), 0u) << *id;
  auto dir = broker.Ask(Req(2, "lumitrove/update", "updateCacheDir"));
  EXPECT_EQ(dir, Ok(2, Quote(tmp_.path() + "/.local/share/lumitrove/updates")));
  Finish(broker);
  // The state and the update directory follow the same fallback under HOME.
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() + "/.local/share/lumitrove/" + kStateFileName));
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
}

TEST_F(BrokerTest, ExitCodes) {
  // Input is raw bytes with an explicit length, because it contains nulls. A frame opens with a
  // four-byte length, lowest byte first: 05 00 00 00 announces five bytes and {"id" is just those
  // five, so it is the JSON inside that breaks off; 02 00 00 00 is followed by the two bytes [].
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
  } cases[] = {
      {{"--stdio"}, "", 0},
      {{"--stdio"}, std::string("\x05\x00\x00\x00{\"id\"", 9), 1},  // truncated frame
      {{"--stdio"}, std::string("\x00\x00\x00\x00", 4), 1},         // zero length
      {{"--stdio"}, std::string("\x02\x00\x00\x00[]", 6), 1},       // not a request
      {{"--bogus"}, "", 2},
      {{"-h"}, "", 0},
      {{"--physical-worker", "--install-update"}, "", 2},
      {{"--physical-worker", "extra"}, "", 2},
  };
  PlantState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.input.size()));
    BrokerProcess broker(env_, {}, c.args);
    // Sent as it is, since Send is for well-formed requests and these lengths and bodies are the
    // subject of the test.
    broker.SendRaw(c.input);
    broker.CloseInput();
    EXPECT_EQ(broker.Wait(), c.code);
    // Bad input ends the broker without a reply frame and without a message; the exit code is the
    // only sign.
    EXPECT_EQ(broker.Read(100), std::nullopt);
    EXPECT_EQ(broker.Stderr(), "");
  }
}

// A root mode runs from a command line that polkit or the helper checked only in part (the
// installer's rule pins the first argument), so no later option may turn it into another mode:
// each of these exits 2 without reading the request waiting on its input, whoever runs it.
TEST_F(BrokerTest, RootModesTakeOnlyTheirExactCommandLines) {
  // The variations are options repeated, given a value with =, put in another order, written with
  // a single dash, or combined with another mode. The last pairs of a line are what would switch
  // the mode if later options overrode earlier ones.
  const std::vector<std::string> lines[] = {
      {"--install-update", "--install-update=0"},
      {"--install-update", "--install-update=false", "--physical-worker=true"},
      {"--install-update", "--source", "/tmp/p.deb", "--install-update=false"},
      {"--install-update", "--source", "/tmp/p.deb", "--source", "/tmp/q.deb"},
      {"--install-update", "--source=/tmp/p.deb"},
      {"--install-update", "--stdio", "--source", "/tmp/p.deb"},
      {"--source", "/tmp/p.deb", "--install-update"},
      {"-install-update", "--source", "/tmp/p.deb"},
      {"--install-update=true", "--source", "/tmp/p.deb"},
      {"--physical-worker=true"},
      {"--physical-worker", "--physical-worker"},
      {"--physical-worker", "--"},
      {"--stdio", "--physical-worker"},
      {"--physical-worker=false"},
  };
  PlantState();
  for (const auto& args : lines) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    BrokerProcess broker(env_, {}, args);
    // A valid request, so a command line that slipped into the standard mode would show itself by
    // a reply and by an exit code other than 2.
    broker.Send(Req(1, "lumitrove/device", "id"));
    broker.CloseInput();
    EXPECT_EQ(broker.Wait(), 2);
    EXPECT_EQ(broker.Read(100), std::nullopt);
    EXPECT_EQ(broker.Stderr(), "");
  }
  // No data directory: no home, or one that names no place of its own.
  for (const char* home : {"", "relative/home"}) {
    // The environment is built from nothing but PATH, so XDG_DATA_HOME is missing too. The empty
    // string stands for no HOME at all, the other for a relative one.
    std::map<std::string, std::string> no_home = {{"PATH", env_["PATH"]}};
    if (*home != '\0') no_home["HOME"] = home;
    BrokerProcess homeless(no_home);
    // The input is left open: the broker must find that it has no data directory and exit before
    // it waits for requests.
    EXPECT_EQ(homeless.Wait(), 2) << home;
  }
}

TEST_F(BrokerTest, HelperBackedMethods) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  PlantState();
  // Made before the broker, so the socket is there when the broker first dials it.
  FakeHelper helper(HelperSocket());
  helper.SetResponder([](const elevation::testing::SeenRequest& r) -> std::optional<std::string> {
    if (r.method == "status")
      return FakeHelper::Result(r.id, R"({"stage":"connected","rxBytes":5})");
    if (r.channel == "lumitrove/ping") return FakeHelper::Result(r.id, R"({"method":"icmp"})");
    return FakeHelper::Result(r.id, R"({"stage":"connecting"})");
  });
  auto broker = StartWithHelperDir();
  // The domains b.com, A.com and "a.com." are stored as a.com and b.com: lower case, no final dot,
  // no duplicates, sorted. The status reply's "connected" is what makes vpnActive true.
  RunExchanges(
      *broker,
      {
          {Req(1, "lumitrove/vpn", "status"), Ok(1, R"({"stage":"connected","rxBytes":5})")},
          {Req(2, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":true,"bypassRussianDomains":false,"excludedDomains":["b.com","A.com","a.com."]})"),
           Ok(2,
              R"({"settings":{"enabled":true,"bypassRussianDomains":false,"excludedDomains":["a.com","b.com"],"isSupported":true,"lockdownEnabled":false,"vpnActive":true},"reconnecting":false})")},
          {Req(3, "lumitrove/site_routing", "getSettings"),
           Ok(3,
              R"({"enabled":true,"bypassRussianDomains":false,"excludedDomains":["a.com","b.com"],"isSupported":true,"lockdownEnabled":false,"vpnActive":true})")},
          {Req(4, "lumitrove/vpn", "connect",
               R"({"profileId":"p1","siteRouting":{"enabled":false,"junk":1}})"),
           Ok(4, R"({"stage":"connecting"})")},
          {Req(5, "lumitrove/vpn", "disconnectProfiles", R"(["p1"])"),
           Ok(5, R"({"stage":"connecting"})")},
          {Req(6, "lumitrove/vpn", "disconnect"), Ok(6, R"({"stage":"connecting"})")},
          {Req(7, "lumitrove/ping", "probeLocations", R"({"requestId":"r1","locations":[]})"),
           Ok(7, R"({"method":"icmp"})")},
          {Req(8, "lumitrove/ping", "cancel", R"({"requestId":"r1"})"),
           Ok(8, R"({"method":"icmp"})")},
          {Req(9, "lumitrove/ping", "other"),
           Err(9, "unsupported", "Действие недоступно в этой версии приложения")},
      });
  auto seen = helper.Requests();
  // Nine requests make eight here: status, one status each for saveSettings and getSettings,
  // connect, the two disconnects and two pings. The unsupported ping method is refused by the
  // broker and never reaches the helper.
  ASSERT_EQ(seen.size(), 8u);
  // The application's own siteRouting, with enabled false and a junk key, is replaced as a whole
  // by the stored settings from request 2.
  EXPECT_EQ(
      seen[3].body,
      R"({"id":4,"channel":"lumitrove/vpn","method":"connect","args":{"profileId":"p1","siteRouting":{"enabled":true,"bypassRussianDomains":false,"excludedDomains":["a.com","b.com"]}}})");
  EXPECT_EQ(seen[4].body,
            R"({"id":5,"channel":"lumitrove/vpn","method":"disconnectProfiles","args":["p1"]})");
  EXPECT_EQ(seen[5].body,
            R"({"id":6,"channel":"lumitrove/vpn","method":"disconnect","args":null})");
  // Physical requests come on connections of their own, each with a fresh client.
  EXPECT_EQ(
      seen[6].body,
      R"({"id":1,"channel":"lumitrove/ping","method":"probeLocations","args":{"requestId":"r1","locations":[]}})");
  // Requests 0 to 5 share the kept connection, where the ids ran from 1 to 6; a physical request
  // starts again at id 1.
  EXPECT_NE(seen[6].connection, seen[0].connection);
  EXPECT_NE(seen[7].connection, seen[6].connection);
  // End of input: the kept connection is asked to disconnect before the broker exits.
  Finish(*broker);
  auto last = helper.WaitForRequests(9);
  // The ninth request is the broker's own. Its id 7 follows the six already sent on the kept
  // connection.
  ASSERT_EQ(last.size(), 9u);
  EXPECT_EQ(last[8].body,
            R"({"id":7,"channel":"lumitrove/vpn","method":"disconnect","args":null})");
  // It has to be this connection, the one that carried the application's connect.
  EXPECT_EQ(last[8].connection, seen[0].connection);
}

// Saving site exceptions while the application's tunnel is up sends that tunnel's connect again
// with the new settings, under the same request id; a tunnel of another request, or none, is
// left as it is and the reply says so.
TEST_F(BrokerTest, SavingSitesWhileTheTunnelIsUpReconnectsWithThem) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  // status is what the helper answers to each request of the case; reconnecting is what the save
  // must report and whether a second connect follows.
  struct Case {
    const char* name;
    const char* status;
    bool reconnecting;
  };
  const Case cases[] = {
      {"the application's tunnel", R"({"stage":"connected","requestId":"r1"})", true},
      {"a tunnel of another request", R"({"stage":"connected","requestId":"r0"})", false},
      {"a probe", R"({"stage":"connected","requestId":"r1","isProbe":true})", false},
      {"a tunnel still connecting", R"({"stage":"connecting","requestId":"r1"})", false},
  };
  const std::string connect_args =
      R"({"profileId":"p1","requestId":"r1","runtimeConfigPayload":"{}"})";
  // A new state, helper and broker for each case, so the settings saved by one are not there at
  // the start of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantState();
    FakeHelper helper(HelperSocket());
    // Copied into the responder below, so it does not depend on the loop's variables.
    const std::string status = c.status;
    // The connect gets this answer as well, so the reply to request 1 is the status of the case.
    helper.SetResponder([status](const elevation::testing::SeenRequest& r) {
      return std::optional<std::string>(FakeHelper::Result(r.id, status));
    });
    auto broker = StartWithHelperDir();
    // vpnActive and reconnecting are separate: a probe or a tunnel of another request counts as
    // active, since its stage is connected, yet it is not rebuilt.
    const std::string saved =
        std::string(R"({"settings":{"enabled":true,)") +
        R"("bypassRussianDomains":true,"excludedDomains":["example.com"],)" +
        R"("isSupported":true,"lockdownEnabled":false,"vpnActive":)" +
        (std::string(c.status).find("\"connected\"") != std::string::npos ? "true" : "false") +
        "},\"reconnecting\":" + (c.reconnecting ? "true" : "false") + "}";
    RunExchanges(
        *broker,
        {
            {Req(1, "lumitrove/vpn", "connect", connect_args), Ok(1, status)},
            {Req(2, "lumitrove/site_routing", "saveSettings",
                 R"({"enabled":true,"bypassRussianDomains":true,"excludedDomains":["Example.com"]})"),
             Ok(2, saved)},
        });
    // connect, status, and the reconnect when there is one.
    auto seen = helper.WaitForRequests(c.reconnecting ? 3 : 2);
    // The requests are collected only after the broker has exited, so an unwanted reconnect that
    // was sent late would be in the list too.
    Finish(*broker);
    auto all = helper.Requests();
    std::vector<std::string> connects;
    for (const auto& r : all) {
      // Other methods are left out: the status asked by the save and the disconnect at the end are
      // not the subject here.
      if (r.method == "connect") connects.push_back(r.args.dump());
    }
    // The first connect was made before the save, so it carries the defaults of the planted state:
    // off, with no domains.
    std::vector<std::string> expected = {
        R"({"profileId":"p1","requestId":"r1","runtimeConfigPayload":"{}","siteRouting":{"enabled":false,"bypassRussianDomains":true,"excludedDomains":[]}})"};
    // The second differs from the first in siteRouting only; profile, request id and payload are
    // those the application sent, and Example.com has become example.com.
    if (c.reconnecting) {
      expected.push_back(
          R"({"profileId":"p1","requestId":"r1","runtimeConfigPayload":"{}","siteRouting":{"enabled":true,"bypassRussianDomains":true,"excludedDomains":["example.com"]}})");
    }
    EXPECT_EQ(connects, expected);
  }
}

// The application disconnects while the reconnect with new site settings is still under way:
// its disconnect is written after that connect, so the helper, which serves a connection's
// requests in order, takes it last and the tunnel stays down as the application asked; nothing
// more is sent.
TEST_F(BrokerTest, ADisconnectDuringAReconnectKeepsTheTunnelDown) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  PlantState();
  FakeHelper helper(HelperSocket());
  // Written by the responder while the test polls, hence atomic. held is the reconnect's id on the
  // helper connection, and 0 means that it has not arrived yet.
  std::atomic<int> connects{0};
  std::atomic<uint64_t> held{0};
  helper.SetResponder([&](const elevation::testing::SeenRequest& r) -> std::optional<std::string> {
    // Only connects are counted, as && stops before the increment for other methods. The first is
    // the application's and is answered at once; the second is the reconnect, and no value leaves
    // it open until Answer is called.
    if (r.method == "connect" && ++connects == 2) {
      held = r.id;
      return std::nullopt;
    }
    if (r.method == "disconnect") return FakeHelper::Result(r.id, R"({"stage":"disconnected"})");
    return FakeHelper::Result(r.id, R"({"stage":"connected","requestId":"r1"})");
  });
  auto broker = StartWithHelperDir();
  EXPECT_EQ(
      broker->Ask(Req(1, "lumitrove/vpn", "connect", R"({"profileId":"p1","requestId":"r1"})")),
      Ok(1, R"({"stage":"connected","requestId":"r1"})"));
  auto saved = broker->Ask(
      Req(2, "lumitrove/site_routing", "saveSettings",
          R"({"enabled":true,"bypassRussianDomains":true,"excludedDomains":["a.com"]})"));
  ASSERT_TRUE(saved);
  // The save is answered although the reconnect never was so far: it is only queued by then and
  // sent by a thread of its own.
  EXPECT_NE(saved->find(R"("reconnecting":true)"), std::string::npos) << *saved;
  // The reconnect must have reached the helper before the disconnect is sent, or the broker would
  // drop it unsent and the order under test would not arise.
  ASSERT_TRUE(base::testing::Eventually([&] { return held.load() != 0; }));
  // An open connect does not hold up the disconnect; it is written and answered while the
  // reconnect still waits.
  EXPECT_EQ(broker->Ask(Req(3, "lumitrove/vpn", "disconnect", R"({"requestId":"r1"})")),
            Ok(3, R"({"stage":"disconnected"})"));
  // The late answer says connected with the application's own request id, which must not make the
  // broker connect again.
  helper.Answer(held, FakeHelper::Result(held, R"({"stage":"connected","requestId":"r1"})"));
  EXPECT_TRUE(broker->Ask(Req(4, "lumitrove/vpn", "status", "null")));
  // connect, status, the reconnect, the application's disconnect after it, and the status.
  auto seen = helper.WaitForRequests(5);
  // The status asked last marks the end: had the broker sent anything after the disconnect, it
  // would stand in the status's place.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].method, "connect");
  EXPECT_EQ(seen[3].method, "disconnect");
  EXPECT_EQ(seen[3].args.dump(), R"({"requestId":"r1"})");
  EXPECT_EQ(seen[4].method, "status");
  Finish(*broker);
}

TEST_F(BrokerTest, EndOfInputReportsOfflineBeforeTheHelperIsAskedToDisconnect) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  UserState state;
  state.device_id = kDeviceId;
  // Planted and not configured through the broker, so the only configure request here is the one
  // that is refused.
  state.presence = PresenceSettings{"tdtok_0123456789abcdef", kDeviceId, {{"p1", "srv-1"}}};
  // The last number used; the next report has to carry 42, the number the helper's reply below
  // confirms.
  state.sequence = 41;
  PlantState(state);
  FakeHelper helper(HelperSocket());
  helper.SetResponder([](const elevation::testing::SeenRequest& r) -> std::optional<std::string> {
    if (r.method == "status") {
      return FakeHelper::Result(r.id, R"({"stage":"connected","profileId":"p1"})");
    }
    if (r.channel == "lumitrove/awg2-http") {
      return FakeHelper::Result(
          r.id,
          R"({"statusCode":200,"body":"{\"success\":true,\"accepted\":true,\"latest_sequence\":42}"})");
    }
    return FakeHelper::Result(r.id, "null");
  });
  auto broker = StartWithHelperDir();
  // The rejected token in request 1 must not replace the planted one: the bearer checked below is
  // still the planted token.
  RunExchanges(
      *broker,
      {
          {Req(1, "lumitrove/vpn", "configureAwg2Presence",
               R"({"deviceToken":"tdtok_012345678","deviceId":"device-0123456789","profiles":{}})"),
           Err(1, "presence_invalid", "Не удалось подготовить состояние подписки")},
          {Req(2, "lumitrove/vpn", "status"), Ok(2, R"({"stage":"connected","profileId":"p1"})")},
          // Answered once the state is open: an input that ends while it still opens leaves
          // nothing to report from.
          {Req(3, "lumitrove/device", "id"), Ok(3, Quote(kDeviceId))},
      });
  Finish(*broker);
  // The tunnel is up, yet the last report says offline: it is sent without asking the status.
  auto seen = helper.WaitForRequests(3);
  // The status from request 2, the offline report, then the disconnect. The order counts, because
  // the report must go out while the helper still serves this broker.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].channel, "lumitrove/awg2-http");
  EXPECT_EQ(seen[1].args["bearer"], "tdtok_0123456789abcdef");
  // The helper would have said connected with p1, so false and a null profile can only come from
  // the broker's own end. The sequence is the planted 41 plus one.
  EXPECT_EQ(seen[1].args["body"], R"({"connected":false,"profile_id":null,"sequence":42})");
  // The report is a physical request and has a connection of its own.
  EXPECT_NE(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[2].body,
            R"({"id":2,"channel":"lumitrove/vpn","method":"disconnect","args":null})");
  // The disconnect is request 2 on the kept connection, after the status; the report did not use
  // up an id there.
  EXPECT_EQ(seen[2].connection, seen[0].connection);
}

TEST_F(BrokerTest, HelperDown) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  PlantState();
  // No fake helper is made, so the directory mounted over /run/lumitrove holds no socket and
  // dialing fails.
  auto broker = StartWithHelperDir();
  // With no helper to ask, the broker answers this itself and not with an error, while connect and
  // cancel do report the helper as unavailable.
  const std::string fallback =
      R"({"stage":"disconnected","detail":"Отключено","confirmed":true,"rxBytes":0,"txBytes":0,"lastHandshakeAtMillis":0})";
  // Turning the exceptions on needs the helper, so request 2 is refused, but the same settings
  // switched off are stored by request 3. Requests 4 to 7 each break one rule, and the missing
  // list in 5 gets the same message as one that is too long.
  RunExchanges(
      *broker,
      {
          {Req(1, "lumitrove/vpn", "status"), Ok(1, fallback)},
          {Req(2, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":true,"bypassRussianDomains":true,"excludedDomains":[]})"),
           Err(2, "unsupported", "Служба подключения недоступна")},
          {Req(3, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":false,"bypassRussianDomains":true,"excludedDomains":["Example.com"]})"),
           Ok(3,
              R"({"settings":{"enabled":false,"bypassRussianDomains":true,"excludedDomains":["example.com"],"isSupported":false,"lockdownEnabled":false,"vpnActive":false},"reconnecting":false})")},
          {Req(4, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":"yes","bypassRussianDomains":true,"excludedDomains":[]})"),
           Err(4, "site_routing_invalid", "Неверные настройки сайтов")},
          {Req(5, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":false,"bypassRussianDomains":true})"),
           Err(5, "site_routing_invalid", "Слишком большой список сайтов")},
          {Req(6, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":false,"bypassRussianDomains":true,"excludedDomains":[5]})"),
           Err(6, "site_routing_invalid", "Неверный домен")},
          {Req(7, "lumitrove/site_routing", "saveSettings",
               R"({"enabled":false,"bypassRussianDomains":true,"excludedDomains":["a_b.com"]})"),
           Err(7, "site_routing_domain_invalid", "Проверьте домены в списке")},
          {Req(8, "lumitrove/vpn", "connect", R"({"profileId":"p"})"),
           Err(8, "helper_unavailable", "Служба подключения недоступна")},
          {Req(9, "lumitrove/vpn", "connect", "[]"),
           Err(9, "invalid_request", "Недопустимые параметры")},
          {Req(10, "lumitrove/ping", "cancel", R"({"requestId":"x"})"),
           Err(10, "helper_unavailable", "Служба подключения недоступна")},
      });
  std::string many = "[";
  // Builds ["d0.com",...,"d256.com"], 257 valid and distinct domains, so that only their number
  // can be the reason for the refusal.
  for (int i = 0; i < 257; ++i) many += (i ? ",\"d" : "\"d") + std::to_string(i) + ".com\"";
  many += "]";
  EXPECT_EQ(broker->Ask(Req(
                11, "lumitrove/site_routing", "saveSettings",
                R"({"enabled":false,"bypassRussianDomains":true,"excludedDomains":)" + many + "}")),
            Err(11, "site_routing_invalid", "Слишком большой список сайтов"));
  // Still the settings of request 3: none of the refused saves, before or after it, left a trace.
  EXPECT_EQ(
      broker->Ask(Req(12, "lumitrove/site_routing", "getSettings")),
      Ok(12,
         R"({"enabled":false,"bypassRussianDomains":true,"excludedDomains":["example.com"],"isSupported":false,"lockdownEnabled":false,"vpnActive":false})"));
  Finish(*broker);
}

TEST_F(BrokerTest, SeventeenthConcurrentRequestIsBusy) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  PlantState();
  FakeHelper helper(HelperSocket());
  // Never answers, so each connect sent stays running and keeps its place.
  helper.SetResponder([](const elevation::testing::SeenRequest&) { return std::nullopt; });
  auto broker = StartWithHelperDir();
  for (int id = 1; id <= 16; ++id) broker->Send(Req(id, "lumitrove/vpn", "connect", "{}"));
  // Waits until the sixteen have reached the helper, so that the places are surely taken when the
  // next request comes.
  auto held = helper.WaitForRequests(16);
  ASSERT_EQ(held.size(), 16u);
  // Refused at once and not queued: Ask would otherwise get no reply, as nothing has finished yet.
  EXPECT_EQ(broker->Ask(Req(17, "lumitrove/vpn", "connect", "{}")),
            Err(17, "busy", "Дождитесь завершения операции"));
  // Replies leave in completion order.
  helper.Answer(held[9].id, FakeHelper::Result(held[9].id, R"("tenth")"));
  auto reply = broker->Read();
  ASSERT_TRUE(reply);
  // The id sent to the helper is not the application's, so the test does not know which of its
  // requests was answered and looks at the result only.
  EXPECT_NE(reply->find(R"("result":"tenth")"), std::string::npos);
  // The answered connect has given up its place, so one more request is let in while fifteen still
  // wait.
  EXPECT_EQ(broker->Ask(Req(18, "lumitrove/device", "id")), Ok(18, Quote(kDeviceId)));
  // Closing the input cancels the waiting requests; the helper is still asked to disconnect.
  Finish(*broker);
  auto all = helper.WaitForRequests(17);
  // Sixteen connects and the disconnect; the request refused as busy never got to the helper.
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all.back().method, "disconnect");
}

// The real secret service: gnome-keyring on a private session bus, its keyring on disk in the
// test's directory, so a second session is a restart of the desktop.
TEST_F(BrokerTest, GnomeKeyringKeepsTheKeyAcrossRestarts) {
  if (std::system("command -v dbus-run-session gnome-keyring-daemon secret-tool >/dev/null") != 0) {
    GTEST_SKIP() << "gnome-keyring, dbus or secret-tool missing";
  }
  env_["PATH"] = "/usr/bin:/bin";
  const std::string session_script = std::string(LUMITROVE_KEYRING_SESSION);
  // Wraps the broker in a session bus of its own, started by this command and gone when it ends,
  // so each run begins with a new keyring daemon.
  const std::vector<std::string> session = {"dbus-run-session", "--", "sh", session_script};
  std::string first;
  for (int run = 0; run < 2; ++run) {
    BrokerProcess broker(env_, session);
    auto reply = broker.Ask(Req(1, "lumitrove/device", "id"));
    ASSERT_TRUE(reply) << broker.Stderr();
    // No state is planted: the first run makes the key, the state and a random id, so only the
    // text before the id is fixed.
    ASSERT_EQ(reply->rfind("{\"id\":1,\"result\":\"", 0), 0u) << *reply;
    if (run == 0) first = *reply;
    // Both runs use request id 1, so the whole replies can be compared. In the second they are
    // equal only if the key was found again and opened the state of the first.
    EXPECT_EQ(*reply, first);
    broker.CloseInput();
    EXPECT_EQ(broker.Wait(), 0);
  }
  // One key under the broker's attributes, not one per start.
  std::string count_cmd = "HOME=" + tmp_.path() + " XDG_DATA_HOME=" + tmp_.path() +
                          "/data dbus-run-session -- sh " + session_script +
                          " secret-tool search --all service net.lumitrove 2>/dev/null"
                          " | grep -c '^secret = '";
  // secret-tool prints a line beginning "secret = " for each item it finds, and grep counts those
  // lines.
  FILE* p = ::popen(count_cmd.c_str(), "r");
  // Starts zeroed, so if the command prints nothing the text is empty and the comparison fails
  // instead of reading garbage.
  char buf[16] = {};
  ASSERT_NE(p, nullptr);
  (void)!std::fgets(buf, sizeof buf, p);
  ::pclose(p);
  // A key made anew by the second run would give 2.
  EXPECT_EQ(std::string(buf), "1\n");
}

// The real secret service behind an unlock prompt nobody answers: gnome-keyring with its login
// keyring locked and the prompt open on a private display. The broker serves what needs no
// state and exits at the end of its input without waiting for the prompt.
TEST_F(BrokerTest, GnomeKeyringBehindAnUnansweredPromptHoldsNothingElse) {
  if (std::system("command -v dbus-run-session gnome-keyring-daemon secret-tool Xvfb >/dev/null") !=
      0) {
    GTEST_SKIP() << "gnome-keyring, dbus, secret-tool or Xvfb missing";
  }
  env_["PATH"] = "/usr/bin:/bin";
  {
    // The first session makes the key and the state, and the keyring with its password.
    BrokerProcess broker(env_, {"dbus-run-session", "--", "sh", LUMITROVE_KEYRING_SESSION});
    // Needs the state, so the reply comes only after the key and the state file have been made.
    auto reply = broker.Ask(Req(1, "lumitrove/device", "id"));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->rfind(R"({"id":1,"result":")", 0), 0u) << *reply;
    broker.CloseInput();
    // The first session has to be over before the second starts on the same keyring files.
    ASSERT_EQ(broker.Wait(), 0);
  }
  std::string before = ReadFile(StateFile());
  BrokerProcess broker(env_, {"sh", LUMITROVE_PROMPTING_KEYRING_SESSION});
  // Goes first and is never answered, since the state waits for the prompt.
  broker.Send(Req(1, "lumitrove/session", "read"));
  // Ask returns the next reply to come. It must be this one, which shows that the read before it
  // holds nothing up.
  auto fingerprint = broker.Ask(Req(2, "lumitrove/vpn", "configFingerprint", R"("abc")"));
  // Skips only when there is no reply and the session ended with 77, its sign that the display
  // could not be started. Any other silence goes on to fail the check below.
  if (!fingerprint && broker.Wait(100) == 77) GTEST_SKIP() << "no Xvfb display";
  EXPECT_EQ(fingerprint, Ok(2, Quote(Sha256Hex("abc")))) << "the first reply waited for the state";
  broker.CloseInput();
  // The prompt is still open here, so the exit must come from the broker ending its secret-tool
  // run and not from an answer.
  EXPECT_EQ(broker.Wait(), 0);
  // An unanswered prompt must not lead to a new key or a new state over the old one.
  EXPECT_EQ(ReadFile(StateFile()), before);
}

}  // namespace
}  // namespace lumitrove::broker
