// The real host program in a private X display and D-Bus session, with a stand-in application
// library loaded from the host's default location and a scripted or the real broker beside it.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/stream_io.h"
#include "base/testing/eventually.h"
#include "desktop/service_links.h"
#include "desktop/testing/x_session.h"

namespace lumitrove::desktop {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::kPatience;
using nlohmann::json;
using testing::Output;
using testing::Program;
using testing::RemoveTree;
using testing::XSession;

std::string CodeOf(char c) { return std::string(kActivationCodePrefix) + std::string(43, c); }

class WindowTest : public ::testing::Test {
 protected:
  // The display's screen, WIDTHxHEIGHTxDEPTH.
  virtual std::string Screen() const { return "1280x1024x24"; }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("window-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    host_ = dir_ / "host";
    for (const fs::path& d : {host_ / "lib", host_ / "data/assets", dir_ / "bin", dir_ / "app"}) {
      fs::create_directories(d);
    }
    auto session = XSession::Start(Screen(), dir_ / "servers.log");
    if (!session) GTEST_SKIP() << "no Xvfb or dbus-daemon can be started here";
    session_.emplace(std::move(*session));
    fs::copy_file(LUMITROVE_DESKTOP_BINARY, host_ / "lumitrove-desktop");
    fs::create_symlink(LUMITROVE_TEST_APP, host_ / "lib/lumitrove-app.so");
    std::ofstream(dir_ / "bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (dir_ / "xdg-open.log").string() << "'\n";
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  }

  void TearDown() override {
    if (HasFailure() && !dir_.empty()) std::cout << Evidence();
    host_program_.reset();
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // For the message of a failure: whether the host and the session's servers still run, what
  // they printed (the host's output of every launch of the test), and what the scripted broker
  // and the stand-in application noted.
  std::string Evidence() {
    std::ostringstream out;
    if (host_program_) {
      out << "the host " << host_program_->HowItEnded().value_or("still runs") << "\n";
    }
    if (session_) out << session_->EndedServers();
    for (const fs::path& file : {dir_ / "host.log", dir_ / "servers.log", dir_ / "broker.pid",
                                 dir_ / "requests", dir_ / "end-of-input", dir_ / "app/log"}) {
      if (!fs::exists(file)) continue;
      out << "--- " << file.filename().string() << "\n";
      for (const std::string& line : Lines(file)) out << line << "\n";
    }
    return out.str();
  }

  void UseBroker(const std::string& broker) {
    fs::create_symlink(broker, host_ / "lumitrove-broker");
  }

  void Script(const std::vector<json>& steps) {
    std::ofstream out(dir_ / "app/script");
    for (const json& s : steps) out << s.dump() << "\n";
  }

  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", session_->display()},
            {"DBUS_SESSION_BUS_ADDRESS", session_->bus_address()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"GTK_USE_PORTAL", "0"},
            {"HOME", dir_.string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"XDG_RUNTIME_DIR", dir_.string()},
            {"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"},
            {"LUMITROVE_TEST_APP_DIR", (dir_ / "app").string()},
            {"SCRIPTED_BROKER_PID", (dir_ / "broker.pid").string()},
            // In the sanitizer build GTK's and fontconfig's caches, kept until exit, are no
            // leaks of the program; the library tests look for those.
            {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
  }

  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& more) const {
    auto env = Env();
    env.insert(more.begin(), more.end());
    return env;
  }

  Program& Launch(std::vector<std::string> args = {},
                  const std::map<std::string, std::string>& more_env = {}) {
    args.insert(args.begin(), (host_ / "lumitrove-desktop").string());
    std::ofstream(dir_ / "host.log", std::ios::app) << "launch " << ++launches_ << "\n";
    host_program_.emplace(args, Env(more_env), dir_ / "host.log");
    return *host_program_;
  }

  // A later launch: hands its command line to the running instance and ends.
  std::optional<int> LaunchAgain(const std::string& arg) {
    Program again({(host_ / "lumitrove-desktop").string(), arg}, Env());
    return again.Wait(10'000);
  }

  std::vector<json> Log() const {
    std::vector<json> lines;
    for (const std::string& line : Lines(dir_ / "app/log")) lines.push_back(json::parse(line));
    return lines;
  }

  static std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits until a logged line satisfies `match` (at most `limit`); that line.
  std::optional<json> WaitFor(const std::function<bool(const json&)>& match,
                              std::chrono::milliseconds limit = kPatience) const {
    std::optional<json> found;
    Eventually(
        [&] {
          for (const json& line : Log()) {
            if (match(line)) {
              found = line;
              return true;
            }
          }
          return false;
        },
        limit, std::chrono::milliseconds(50));
    return found;
  }

  std::optional<json> Answer(int step) const { return AnswerWithin(step, kPatience); }

  std::optional<json> AnswerWithin(int step, std::chrono::milliseconds limit) const {
    return WaitFor([step](const json& l) { return l.contains("answer") && l["answer"] == step; },
                   limit);
  }

  std::string X(std::vector<std::string> argv) const { return Output(argv, Env()); }

  // The id of the top-level window named `name` once it has its size, or "" if none comes
  // while the host runs.
  std::string Window(const std::string& name) const {
    std::string found;
    Eventually(
        [&] {
          std::istringstream lines(X({"xdotool", "search", "--name", "^" + name + "$"}));
          for (std::string id; std::getline(lines, id);) {
            if (X({"xwininfo", "-id", id}).find("Width: 1\n") == std::string::npos) {
              found = id;
              return true;
            }
          }
          return host_program_ && host_program_->HowItEnded();
        },
        kPatience, std::chrono::milliseconds(50));
    return found;
  }

  bool WaitMapped(const std::string& id) const {
    return Eventually(
        [&] {
          return X({"xwininfo", "-id", id}).find("Map State: IsViewable") != std::string::npos;
        },
        kPatience, std::chrono::milliseconds(50));
  }

  std::optional<XSession> session_;
  fs::path dir_;
  fs::path host_;
  std::optional<Program> host_program_;
  int launches_ = 0;
};

TEST_F(WindowTest, ShownAtTheFirstFrameWithItsTitleAndSizes) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  Script({{{"wait_signal", true}}, {{"first_frame", true}}});
  Program& host = Launch();
  ASSERT_TRUE(WaitFor([](const json& l) { return l.contains("waiting"); }));
  auto start = WaitFor([](const json& l) { return l.contains("start"); });
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["start"]["api_version"], 1);
  EXPECT_EQ((*start)["start"]["asset_dir"], (host_ / "data/assets").string());
  EXPECT_EQ((*start)["start"]["container"], true);

  std::string id = Window("Lumitrove");
  ASSERT_FALSE(id.empty());
  EXPECT_NE(X({"xwininfo", "-id", id}).find("Map State: IsUnMapped"), std::string::npos)
      << "the window was shown before the application's first frame";

  host.Signal(SIGUSR1);
  ASSERT_TRUE(WaitMapped(id));
  std::string info = X({"xwininfo", "-id", id});
  EXPECT_NE(info.find("Width: 520\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 860\n"), std::string::npos) << info;
  std::string props = X({"xprop", "-id", id, "WM_NAME", "WM_NORMAL_HINTS", "WM_CLASS"});
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Lumitrove\""), std::string::npos) << props;
  EXPECT_NE(props.find("minimum size: 400 by 650"), std::string::npos) << props;
  EXPECT_NE(props.find("\"net.lumitrove.vpn\""), std::string::npos) << props;

  // Ending the session ends the host, and the broker with it.
  pid_t broker = 0;
  std::ifstream(dir_ / "broker.pid") >> broker;
  ASSERT_GT(broker, 0);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(15'000), 0);
  EXPECT_EQ(::kill(broker, 0), -1) << "the broker outlived the host";
}

// A screen 1000 pixels high at double scale holds 500 of the toolkit's pixels, less than the
// window's usual minimum height: the window must still fit it whole, bottom bar included, and
// be free to shrink (its pages scroll).
class LowScreenWindowTest : public WindowTest {
 protected:
  std::string Screen() const override { return "1600x1000x24"; }
};

TEST_F(LowScreenWindowTest, AtDoubleScaleTheWindowAndItsMinimumFitTheScreen) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  Script({{{"first_frame", true}}});
  Launch({}, {{"GDK_SCALE", "2"}});
  const std::string id = Window("Lumitrove");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitMapped(id));

  const std::string hints = X({"xprop", "-id", id, "WM_NORMAL_HINTS"});
  int min_width = 0, min_height = 0;
  const std::size_t at = hints.find("minimum size: ");
  ASSERT_NE(at, std::string::npos) << hints;
  ASSERT_EQ(std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &min_width, &min_height), 2)
      << hints;
  EXPECT_LE(min_width, 1600) << hints;
  EXPECT_LE(min_height, 1000) << hints;
  // Still the design's minimum where the screen has room for it: the width, at double scale.
  EXPECT_EQ(min_width, 800) << hints;

  const std::string info = X({"xwininfo", "-id", id});
  int height = 0;
  const std::size_t h = info.find("Height: ");
  ASSERT_NE(h, std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + h, "Height: %d", &height), 1) << info;
  EXPECT_LE(height, 1000) << "the window opens taller than the screen\n" << info;
}

// Three launches in a row, each closed the way a window manager's close button closes it: the
// host ends cleanly after its shut-down, in which the broker reads the end of its input, a call
// still pending is answered and a broker that lingers is given about five seconds.
TEST_F(WindowTest, TheCloseButtonEndsTheHostAndTheBroker) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  Script(
      {{{"call", {"lumitrove/vpn", "connect"}}, {"args", {{"hold", 1}}}}, {{"first_frame", true}}});
  const fs::path requests = dir_ / "requests";
  const fs::path end_of_input = dir_ / "end-of-input";
  for (int launch = 1; launch <= 3; ++launch) {
    const bool lingers = launch == 2;
    SCOPED_TRACE("launch " + std::to_string(launch) + (lingers ? ", broker lingers" : ""));
    for (const fs::path& file : {dir_ / "app/log", dir_ / "broker.pid", requests, end_of_input}) {
      fs::remove(file);
    }
    Program& host = Launch({}, {{"SCRIPTED_BROKER_LOG", requests.string()},
                                {"SCRIPTED_BROKER_EOF", end_of_input.string()},
                                {"SCRIPTED_BROKER_IGNORE_EOF", lingers ? "1" : "0"}});
    std::string id = Window("Lumitrove");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitMapped(id));
    Eventually([&] { return !Lines(requests).empty(); });
    ASSERT_EQ(Lines(requests).size(), 1u) << "the call did not reach the broker";
    pid_t broker = 0;
    std::ifstream(dir_ / "broker.pid") >> broker;
    ASSERT_GT(broker, 0);

    ASSERT_TRUE(testing::CloseLikeWindowManager(session_->display(), id));
    EXPECT_EQ(host.Wait(30'000), 0) << "the host did not end cleanly";
    EXPECT_EQ(::kill(broker, 0), -1) << "the broker outlived the host";

    auto pending = Answer(0);
    ASSERT_TRUE(pending) << "the pending call was never answered";
    EXPECT_EQ((*pending)["code"], "native_host_closed");
    EXPECT_EQ((*pending)["message"], "Приложение завершает работу.");

    std::vector<std::string> given = Lines(end_of_input);
    ASSERT_FALSE(given.empty()) << "the broker never read the end of its input";
    EXPECT_EQ(given.front(), "0");
    if (lingers) {
      // Killed after the host's fifty checks 100 ms apart; the broker's last note comes at
      // most one of its own 100 ms steps before that.
      EXPECT_GE(std::stol(given.back()), 4'000);
      EXPECT_LT(std::stol(given.back()), 15'000);
    } else {
      EXPECT_EQ(given.size(), 1u);
    }
  }
}

TEST_F(WindowTest, EveryChannelReachesItsAnswerer) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  const std::vector<std::string> relayed = {
      "lumitrove/session",   "lumitrove/device",       "lumitrove/vpn",     "lumitrove/ping",
      "lumitrove/awg2-http", "lumitrove/site_routing", "lumitrove/routing", "lumitrove/update",
      "lumitrove/files",     "lumitrove/links"};
  std::vector<json> script;
  for (const std::string& channel : relayed) {
    script.push_back({{"call", {channel, "someMethod"}}});
  }
  size_t first_host_step = script.size();
  script.push_back({{"call", {"lumitrove/links", "consumeInitial"}}});
  script.push_back({{"call", {"lumitrove/links", "consumeInitial"}}});
  script.push_back({{"call", {"lumitrove/links", "openAccount"}}});
  script.push_back({{"call", {"lumitrove/session", "save"}}, {"args", {{"$f32", {1.0}}}}});
  script.push_back({{"call", {"lumitrove/vpn", "connect"}},
                    {"args", {{"error", {{"code", "invalid_profile"}, {"message", "Неверно"}}}}}});
  // (A list, so that the scripted broker echoes it instead of taking it as its reply.)
  script.push_back({{"call", {"lumitrove/vpn", "status"}},
                    {"args", json::array({{{"z", 1}, {"a", {{"nested", "значение"}}}}})}});
  script.push_back({{"listen", "lumitrove/links/events"}});
  script.push_back({{"first_frame", true}});
  Script(script);
  std::string code = CodeOf('K');
  Launch({"--unknown-option-is-ignored", "lumitrove://connect?code=" + code});

  for (size_t i = 0; i < relayed.size(); ++i) {
    auto answer = Answer(static_cast<int>(i));
    ASSERT_TRUE(answer) << relayed[i];
    EXPECT_EQ((*answer)["kind"], "success") << relayed[i];
    EXPECT_EQ((*answer)["value"]["channel"], relayed[i]);
    EXPECT_EQ((*answer)["value"]["method"], "someMethod");
    EXPECT_TRUE((*answer)["value"]["args"].is_null());
  }
  int step = static_cast<int>(first_host_step);
  EXPECT_EQ((*Answer(step))["value"], code);
  EXPECT_TRUE((*Answer(step + 1))["value"].is_null());
  EXPECT_EQ((*Answer(step + 2))["kind"], "success");
  auto invalid = *Answer(step + 3);
  EXPECT_EQ(invalid["code"], "invalid_request");
  EXPECT_EQ(invalid["message"], "Недопустимые параметры");
  auto passed = *Answer(step + 4);
  EXPECT_EQ(passed["code"], "invalid_profile");
  EXPECT_EQ(passed["message"], "Неверно");
  EXPECT_EQ(passed["details_null"], true);
  auto nested = *Answer(step + 5);
  EXPECT_EQ(nested["value"]["args"], json::parse(R"([{"a":{"nested":"значение"},"z":1}])"));
  EXPECT_TRUE(WaitFor([](const json& l) { return l.contains("listened"); }));

  std::ifstream opened(dir_ / "xdg-open.log");
  std::string url;
  std::getline(opened, url);
  EXPECT_EQ(url, std::string(kAccountPageUrl));
}

TEST_F(WindowTest, ALaterLaunchHandsItsCodeToTheRunningInstance) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  Script({{{"listen", "lumitrove/links/events"}},
          {{"first_frame", true}},
          {{"wait_events", 1}},
          {{"call", {"lumitrove/links", "consumeInitial"}}}});
  Launch();
  ASSERT_TRUE(WaitFor([](const json& l) { return l.contains("listened"); }));
  EXPECT_EQ(LaunchAgain("lumitrove://connect?code=not-a-code"), 0);
  std::string code = CodeOf('Z');
  EXPECT_EQ(LaunchAgain(std::string(kConnectPageUrl) + "/?code=" + code), 0);
  auto launch_code = Answer(3);
  ASSERT_TRUE(launch_code) << "the code's event did not arrive";
  EXPECT_TRUE((*launch_code)["value"].is_null()) << "a later launch's code is no launch code";
  std::vector<json> events;
  for (const json& l : Log()) {
    if (l.contains("event")) events.push_back(l["event"]);
  }
  EXPECT_EQ(events, std::vector<json>{code});
}

TEST_F(WindowTest, WithoutABrokerTheHostStillAnswersItsOwnMethods) {
  Script({{{"call", {"lumitrove/vpn", "status"}}},
          {{"call", {"lumitrove/links", "consumeInitial"}}},
          {{"first_frame", true}}});
  Launch({CodeOf('B')});
  auto status = Answer(0);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["code"], "native_host_unavailable");
  EXPECT_EQ((*status)["message"], "Служба подключения недоступна. Перезапустите приложение.");
  EXPECT_EQ((*Answer(1))["value"], CodeOf('B'));
  EXPECT_TRUE(WaitMapped(Window("Lumitrove")));
}

TEST_F(WindowTest, RealBrokerBehindTheWindow) {
  UseBroker(LUMITROVE_BROKER_BINARY);
  Script({{{"call", {"lumitrove/vpn", "configFingerprint"}}, {"args", "abc"}},
          {{"call", {"lumitrove/routing", "anything"}}},
          {{"first_frame", true}}});
  Program& host = Launch();
  auto fingerprint = Answer(0);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ((*fingerprint)["value"],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto routing = Answer(1);
  ASSERT_TRUE(routing);
  EXPECT_EQ((*routing)["code"], "unsupported");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(15'000), 0);
}

TEST_F(WindowTest, WithoutTheApplicationTheWindowSaysSo) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  fs::remove(host_ / "lib/lumitrove-app.so");
  Launch();
  std::string id = Window("Lumitrove");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(WaitMapped(id)) << "no window for a user to see what is wrong";
}

TEST_F(WindowTest, TheRealFileChooserAnswersPickConfig) {
  UseBroker(LUMITROVE_SCRIPTED_BROKER);
  fs::path config = dir_ / "home.conf";
  std::ofstream(config) << "\xEF\xBB\xBF[Interface]\nPrivateKey = x\n";
  Script({{{"call", {"lumitrove/files", "pickConfig"}}},
          {{"call", {"lumitrove/files", "pickConfig"}}},
          {{"first_frame", true}},
          {{"wait_signal", true}},
          {{"call", {"lumitrove/files", "pickConfig"}}}});
  Program& host = Launch();
  auto busy = Answer(1);
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["code"], "file_picker_busy");

  std::string chooser = Window("Добавить конфигурацию подключения");
  ASSERT_FALSE(chooser.empty()) << "no file chooser appeared";
  ASSERT_TRUE(WaitMapped(chooser));
  // On a busy machine the keys typed right after ctrl+l can reach the chooser before its
  // location entry does, so each try opens the entry, replaces what it holds with the path and
  // confirms it; the entry may first take Return for its completion popup.
  std::optional<json> picked;
  for (int tries = 0; tries < 4 && !picked; ++tries) {
    X({"xdotool", "windowfocus", "--sync", chooser});
    X({"xdotool", "key", "--clearmodifiers", "ctrl+l"});
    X({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
    X({"xdotool", "type", "--delay", "5", config.string()});
    for (int returns = 0; returns < 2 && !picked; ++returns) {
      X({"xdotool", "key", "Return"});
      picked = AnswerWithin(0, std::chrono::seconds(5));
    }
  }
  ASSERT_TRUE(picked);
  EXPECT_EQ((*picked)["value"],
            json::parse(R"({"content":"[Interface]\nPrivateKey = x\n","name":"home.conf"})"));

  host.Signal(SIGUSR1);
  chooser = Window("Добавить конфигурацию подключения");
  ASSERT_FALSE(chooser.empty());
  ASSERT_TRUE(WaitMapped(chooser));
  X({"xdotool", "windowfocus", "--sync", chooser});
  X({"xdotool", "key", "Escape"});
  auto cancelled = Answer(4);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["kind"], "success");
  EXPECT_TRUE((*cancelled)["value"].is_null());
}

// A session's servers are asked to end, so each removes what it made: the display's lock file and
// socket, the bus's socket file. Left behind, they would move the next run's display number.
TEST(XSessionTest, EndingTheSessionLeavesNoDisplayOrBusFiles) {
  std::vector<fs::path> made;
  {
    auto session = XSession::Start();
    if (!session) GTEST_SKIP() << "no Xvfb or dbus-daemon can be started here";
    const std::string number = session->display().substr(1);
    made = {"/tmp/.X11-unix/X" + number};
    const std::string& bus = session->bus_address();
    const std::string path_key = "unix:path=";
    if (bus.rfind(path_key, 0) == 0) {
      made.push_back(bus.substr(path_key.size(), bus.find(',') - path_key.size()));
    }
    for (const fs::path& file : made) ASSERT_TRUE(fs::exists(file)) << file;
    // A server given its display number takes a lock file too.
    if (fs::path lock = "/tmp/.X" + number + "-lock"; fs::exists(lock)) made.push_back(lock);
  }
  for (const fs::path& file : made) EXPECT_FALSE(fs::exists(file)) << file;
}

// A program opening the display has connected but not yet finished the connection's setup when
// the server's last set-up client leaves: the server keeps the connection and then answers the
// setup. (A server that resets once its last client has left closes such a connection, and the
// program cannot open the display.)
TEST(XSessionTest, AProgramStillOpeningTheDisplayIsKeptWhenTheLastOtherClientLeaves) {
  auto session = XSession::Start();
  if (!session) GTEST_SKIP() << "no Xvfb or dbus-daemon can be started here";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + session->display().substr(1);
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // The first client leaves the server with no set-up client; the second is answered only
  // after the server has dealt with the first one's leaving.
  const std::map<std::string, std::string> env = {{"DISPLAY", session->display()}};
  for (int client = 1; client <= 2; ++client) {
    EXPECT_NE(Output({"xdpyinfo"}, env).find("name of display"), std::string::npos) << client;
  }

  // The setup request: little-endian, protocol 11.0, no authorisation.
  const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(::send(fd, setup, sizeof setup, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof setup));
  char status = 0;
  auto read = base::ReadSome(fd, &status, 1,
                             base::Context().WithTimeout(std::chrono::milliseconds(kPatience)));
  ::close(fd);
  ASSERT_TRUE(read.ok() && *read == 1) << "the server closed the connection";
  EXPECT_EQ(status, 1) << "the server refused the connection";
}

}  // namespace
}  // namespace lumitrove::desktop
