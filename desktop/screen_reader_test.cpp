// The real host and application in a private X display and D-Bus session with the session's
// AT-SPI bus, used as a screen reader user and a keyboard user use them: controls are found
// by role and name through AT-SPI and operated through their actions, or reached with Tab and
// pressed with Space; a scripted broker answers and records what the application asks.

#include <atspi/atspi.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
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

// One profile, as the broker keeps the library.
constexpr char kLibraryWithOneProfile[] =
    R"({"format": "lumitrove-client-library", "version": 2,)"
    R"( "selectedProfileId": "profile-1715000000000000", "profiles": [{)"
    R"("id": "profile-1715000000000000", "name": "Дом", "protocol": "awg",)"
    R"( "endpoint": "vpn.example.test:51820", "addresses": ["10.8.0.2/32"],)"
    R"( "dnsServers": ["10.8.0.1"], "mtu": "1400",)"
    R"( "settingsPayload": "{\"settings\":\"private_key=00\\n\"}",)"
    R"( "createdAt": "2024-05-01T10:00:00.123456Z", "source": "manual",)"
    R"( "remoteProfileId": null, "revision": 0, "countryCode": "nl", "telemetry": null}],)"
    R"( "awg2Session": null})";

// A reference on an AT-SPI object, dropped with the holder.
class Accessible {
 public:
  Accessible() = default;
  explicit Accessible(AtspiAccessible* object) : object_(object) {}
  Accessible(const Accessible& other)
      : object_(other.object_ ? ATSPI_ACCESSIBLE(g_object_ref(other.object_)) : nullptr) {}
  Accessible& operator=(Accessible other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Accessible() {
    if (object_) g_object_unref(object_);
  }
  explicit operator bool() const { return object_ != nullptr; }
  AtspiAccessible* get() const { return object_; }

  std::string name() const { return Take(atspi_accessible_get_name(object_, nullptr)); }
  std::string description() const {
    return Take(atspi_accessible_get_description(object_, nullptr));
  }
  AtspiRole role() const { return atspi_accessible_get_role(object_, nullptr); }
  bool Has(AtspiStateType state) const {
    AtspiStateSet* set = atspi_accessible_get_state_set(object_);
    const bool held = set && atspi_state_set_contains(set, state);
    if (set) g_object_unref(set);
    return held;
  }
  std::string text() const {
    AtspiText* text = atspi_accessible_get_text_iface(object_);
    if (!text) return {};
    std::string value = Take(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return value;
  }
  bool DoAction() const {
    AtspiAction* action = atspi_accessible_get_action_iface(object_);
    if (!action) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
  }
  bool SetText(const std::string& value) const {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object_);
    if (!editable) return false;
    const bool done = atspi_editable_text_set_text_contents(editable, value.c_str(), nullptr);
    g_object_unref(editable);
    return done;
  }
  bool GrabFocus() const {
    AtspiComponent* component = atspi_accessible_get_component_iface(object_);
    if (!component) return false;
    const bool done = atspi_component_grab_focus(component, nullptr);
    g_object_unref(component);
    return done;
  }
  // Where it is on the screen; empty when it does not say.
  std::optional<AtspiRect> Extents() const {
    AtspiComponent* component = atspi_accessible_get_component_iface(object_);
    if (!component) return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!rect) return std::nullopt;
    AtspiRect copy = *rect;
    g_free(rect);
    return copy;
  }
  std::vector<Accessible> Children() const {
    std::vector<Accessible> children;
    const gint n = atspi_accessible_get_child_count(object_, nullptr);
    for (gint i = 0; i < n; ++i) {
      if (AtspiAccessible* c = atspi_accessible_get_child_at_index(object_, i, nullptr)) {
        children.emplace_back(c);
      }
    }
    return children;
  }

 private:
  static std::string Take(gchar* text) {
    std::string value = text ? text : "";
    g_free(text);
    return value;
  }
  AtspiAccessible* object_ = nullptr;
};

class ScreenReaderTest : public ::testing::Test {
 protected:
  // One session for the suite: an AT-SPI client connects to one accessibility bus per process.
  static void SetUpTestSuite() {
    // The accessibility bus's socket goes under the runtime directory of the session's
    // services, which they take from this process: one of its own, not the user's.
    shared_runtime_dir = new fs::path(fs::temp_directory_path() /
                                      ("screen-reader-runtime-" + std::to_string(::getpid())));
    fs::create_directories(*shared_runtime_dir);
    fs::permissions(*shared_runtime_dir, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", shared_runtime_dir->c_str(), 1);
    auto session = XSession::Start();
    if (!session) return;
    shared_session = new XSession(std::move(*session));
    setenv("DISPLAY", shared_session->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", shared_session->bus_address().c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    if (atspi_init() > 1) {
      delete std::exchange(shared_session, nullptr);
    }
  }

  static void TearDownTestSuite() {
    if (shared_session) atspi_exit();
    delete std::exchange(shared_session, nullptr);
    fs::remove_all(*shared_runtime_dir);
    delete std::exchange(shared_runtime_dir, nullptr);
  }

  void SetUp() override {
    if (!shared_session) GTEST_SKIP() << "no Xvfb, dbus-daemon or AT-SPI bus can be started here";
    dir_ = fs::temp_directory_path() / ("screen-reader-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    host_ = dir_ / "host";
    fs::create_directories(host_ / "lib");
    fs::create_directories(host_ / "data");
    fs::copy_file(LUMITROVE_DESKTOP_BINARY, host_ / "lumitrove-desktop");
    fs::create_symlink(LUMITROVE_APP_LIBRARY, host_ / "lib/lumitrove-app.so");
    fs::create_symlink(LUMITROVE_APP_ASSETS, host_ / "data/assets");
    fs::create_symlink(LUMITROVE_SCRIPTED_BROKER, host_ / "lumitrove-broker");
  }

  void TearDown() override {
    host_program_.reset();
    if (!dir_.empty()) RemoveTree(dir_);
  }

  // Starts the window with the broker keeping `library` (none: a new user) and giving the
  // `extra` replies {"channel", "method", "reply"}.
  void Launch(const std::optional<std::string>& library, const std::vector<json>& extra = {},
              const std::string& asan_options = "detect_leaks=0:abort_on_error=1") {
    std::ofstream replies(dir_ / "replies");
    replies << json{{"channel", "lumitrove/session"},
                    {"method", "read"},
                    {"reply", {{"result", library ? json(*library) : json()}}}}
                   .dump()
            << "\n";
    for (const json& reply : extra) replies << reply.dump() << "\n";
    replies.close();
    const std::map<std::string, std::string> env = {
        {"DISPLAY", shared_session->display()},
        {"DBUS_SESSION_BUS_ADDRESS", shared_session->bus_address()},
        {"GDK_BACKEND", "x11"},
        {"GTK_USE_PORTAL", "0"},
        {"HOME", dir_.string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_CACHE_HOME", (dir_ / "cache").string()},
        {"XDG_RUNTIME_DIR", dir_.string()},
        {"PATH", "/usr/bin:/bin"},
        {"SCRIPTED_BROKER_REPLIES", (dir_ / "replies").string()},
        {"SCRIPTED_BROKER_LOG", (dir_ / "broker.log").string()},
        {"SCRIPTED_BROKER_PID", (dir_ / "broker.pid").string()},
        {"ASAN_OPTIONS", asan_options}};
    host_program_.emplace(std::vector<std::string>{(host_ / "lumitrove-desktop").string()}, env,
                          dir_ / "host.log");
  }

  // What the host has printed so far.
  std::string HostOutput() const {
    std::ifstream in(dir_ / "host.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The host's application on the accessibility bus.
  Accessible Application() const {
    Accessible desktop(atspi_get_desktop(0));
    for (const Accessible& app : desktop.Children()) {
      if (atspi_accessible_get_process_id(app.get(), nullptr) ==
          static_cast<guint>(host_program_->pid())) {
        // Asked afresh every time: the tree changes as the window does.
        atspi_accessible_clear_cache(app.get());
        return app;
      }
    }
    return {};
  }

  // The first object, depth first, that `match` takes.
  static Accessible Search(const Accessible& from,
                           const std::function<bool(const Accessible&)>& match, int depth = 0) {
    if (match(from)) return from;
    if (depth > 40) return {};
    for (const Accessible& child : from.Children()) {
      if (Accessible found = Search(child, match, depth + 1)) return found;
    }
    return {};
  }

  Accessible FindNow(AtspiRole role, const std::string& name) const {
    Accessible app = Application();
    if (!app) return {};
    return Search(app, [&](const Accessible& a) { return a.role() == role && a.name() == name; });
  }

  // Waits until the window shows an object of that role and name.
  Accessible Find(AtspiRole role, const std::string& name) const {
    Accessible found;
    Eventually(
        [&] {
          found = FindNow(role, name);
          return static_cast<bool>(found);
        },
        kPatience, std::chrono::milliseconds(100));
    return found;
  }

  // What the window shows, one object a line, for the message of a failure.
  std::string Tree() const {
    std::string out;
    std::function<void(const Accessible&, int)> dump = [&](const Accessible& a, int depth) {
      gchar* role = atspi_accessible_get_role_name(a.get(), nullptr);
      out += std::string(2 * depth, ' ') + (role ? role : "?") + " «" + a.name() + "»\n";
      g_free(role);
      if (depth < 40) {
        for (const Accessible& c : a.Children()) dump(c, depth + 1);
      }
    };
    if (Accessible app = Application()) dump(app, 0);
    return out;
  }

  // The object that has the keyboard focus: its name and where it is, or "".
  std::string Focused() const {
    Accessible app = Application();
    if (!app) return {};
    // Of the controls: the window's panels hold the keyboard for all of them.
    Accessible focused = Search(app, [](const Accessible& a) {
      const AtspiRole role = a.role();
      return role != ATSPI_ROLE_APPLICATION && role != ATSPI_ROLE_FRAME &&
             role != ATSPI_ROLE_PANEL && a.Has(ATSPI_STATE_FOCUSED);
    });
    if (!focused) return {};
    const auto r = focused.Extents();
    return focused.name() + (r ? " at " + std::to_string(r->x) + "," + std::to_string(r->y) : "");
  }

  // Waits until nothing in the window says it is busy (the first latency probes end), as a
  // person waits for the spinners to stop before pressing what they stopped.
  bool WaitIdle() const {
    return Eventually(
        [&] {
          Accessible app = Application();
          return app && !Search(app, [](const Accessible& a) { return a.Has(ATSPI_STATE_BUSY); });
        },
        kPatience, std::chrono::milliseconds(100));
  }

  // Whether the window shows an object whose name holds `text`.
  bool ShowsNow(const std::string& text) const {
    Accessible app = Application();
    return app && Search(app, [&](const Accessible& a) {
             return a.name().find(text) != std::string::npos;
           });
  }

  // How many times the application asked the broker for `method`.
  int BrokerAskedTimes(const std::string& method) const {
    std::ifstream log(dir_ / "broker.log");
    int times = 0;
    for (std::string line; std::getline(log, line);) {
      const json request = json::parse(line, nullptr, false);
      if (request.is_object() && request.value("method", "") == method) ++times;
    }
    return times;
  }

  pid_t BrokerPid() const {
    pid_t pid = 0;
    std::ifstream(dir_ / "broker.pid") >> pid;
    return pid;
  }

  // Whether the application asked the broker for `method`, with `args_hold` in its arguments.
  bool BrokerAsked(const std::string& method, const std::string& args_hold = "") const {
    std::ifstream log(dir_ / "broker.log");
    for (std::string line; std::getline(log, line);) {
      const json request = json::parse(line, nullptr, false);
      if (request.is_object() && request.value("method", "") == method &&
          request["args"].dump().find(args_hold) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The host's resident memory in KiB, or -1.
  long ResidentKib() const {
    std::ifstream status("/proc/" + std::to_string(host_program_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  std::string X(std::vector<std::string> argv) const {
    return Output(argv, {{"DISPLAY", shared_session->display()}});
  }

  std::string WindowId() const {
    std::string id;
    Eventually(
        [&] {
          std::istringstream lines(
              X({"xdotool", "search", "--onlyvisible", "--name", "^Lumitrove$"}));
          std::getline(lines, id);
          return !id.empty();
        },
        kPatience, std::chrono::milliseconds(100));
    return id;
  }

  static XSession* shared_session;
  static fs::path* shared_runtime_dir;
  fs::path dir_;
  fs::path host_;
  std::optional<Program> host_program_;
};

XSession* ScreenReaderTest::shared_session = nullptr;
fs::path* ScreenReaderTest::shared_runtime_dir = nullptr;

TEST_F(ScreenReaderTest, TheImportScreenIsReadAndOperatedThroughItsActions) {
  Launch(std::nullopt);
  const Accessible link = Find(ATSPI_ROLE_ENTRY, "Ссылка подписки");
  ASSERT_TRUE(link) << "no link field";
  EXPECT_TRUE(link.Has(ATSPI_STATE_FOCUSABLE));
  EXPECT_TRUE(link.Has(ATSPI_STATE_EDITABLE));
  const Accessible paste = Find(ATSPI_ROLE_PUSH_BUTTON, "Вставить из буфера");
  ASSERT_TRUE(paste);
  EXPECT_TRUE(paste.Has(ATSPI_STATE_ENABLED));
  EXPECT_TRUE(
      Find(ATSPI_ROLE_PUSH_BUTTON, "Загрузить файл .conf Готовая конфигурация подключения"));
  // Where the button is drawn, inside the window on the screen.
  const auto rect = paste.Extents();
  ASSERT_TRUE(rect);
  EXPECT_GT(rect->width, 100);
  EXPECT_GT(rect->height, 20);
  EXPECT_GE(rect->x, 0);
  EXPECT_GE(rect->y, 0);

  // Nothing on the clipboard: the failure line appears in the tree.
  ASSERT_TRUE(paste.DoAction());
  EXPECT_TRUE(Find(ATSPI_ROLE_LABEL, "В буфере обмена нет конфигурации")) << Tree();

  // Text set through the entry is what the field then holds.
  ASSERT_TRUE(link.SetText("lumitrove://connect/abc"));
  EXPECT_TRUE(Eventually([&] { return link.text() == "lumitrove://connect/abc"; }, kPatience,
                         std::chrono::milliseconds(100)));
}

TEST_F(ScreenReaderTest, ThePowerControlIsFoundByItsNameAndConnects) {
  Launch(kLibraryWithOneProfile);
  const Accessible power = Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN");
  ASSERT_TRUE(power) << Tree();
  EXPECT_TRUE(power.Has(ATSPI_STATE_ENABLED));
  EXPECT_TRUE(power.Has(ATSPI_STATE_FOCUSABLE));
  ASSERT_TRUE(WaitIdle()) << Tree();
  EXPECT_FALSE(BrokerAsked("connect"));
  ASSERT_TRUE(power.DoAction());
  EXPECT_TRUE(Eventually([&] { return BrokerAsked("connect"); }, kPatience,
                         std::chrono::milliseconds(100)));
}

// The tunnel's status as the broker answers it.
json StatusReply(const std::string& stage, const std::string& detail, bool with_profile = true) {
  json status = {{"stage", stage}, {"detail", detail}, {"rxBytes", 0}, {"txBytes", 0}};
  if (with_profile) status["profileId"] = "profile-1715000000000000";
  return {{"channel", "lumitrove/vpn"}, {"method", "status"}, {"reply", {{"result", status}}}};
}

constexpr char kUnavailable[] = "Служба подключения недоступна. Перезапустите приложение.";

// The broker killed while the tunnel is up (an out-of-memory kill, a crash): the window stops
// saying that the VPN is on and no longer offers to switch it off, and the host reaps the
// broker.
TEST_F(ScreenReaderTest, AWindowWhoseBrokerDiedNoLongerSaysTheVpnIsOn) {
  Launch(kLibraryWithOneProfile, {StatusReply("connected", "Туннель подключён")});
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Отключить VPN")) << Tree();
  const pid_t broker = BrokerPid();
  ASSERT_GT(broker, 0);
  ASSERT_EQ(::kill(broker, SIGKILL), 0);
  EXPECT_TRUE(
      Eventually([&] { return ShowsNow(kUnavailable); }, kPatience, std::chrono::milliseconds(100)))
      << Tree();
  EXPECT_FALSE(FindNow(ATSPI_ROLE_PUSH_BUTTON, "Отключить VPN")) << Tree();
  EXPECT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN")) << Tree();
  EXPECT_TRUE(Eventually([&] { return ::kill(broker, 0) == -1; }, kPatience,
                         std::chrono::milliseconds(100)))
      << "the broker stays a zombie";
}

// The helper re-establishing the tunnel after a network change: a busy stage with its own
// text, the power control working (its spinner) and a tap interrupting it, as in the other busy
// stages.
TEST_F(ScreenReaderTest, ARecoveryIsShownAsABusyStage) {
  Launch(kLibraryWithOneProfile, {StatusReply("connecting", "Восстанавливаем соединение")});
  ASSERT_TRUE(Find(ATSPI_ROLE_LABEL, "Подключение\nк сети")) << Tree();
  EXPECT_TRUE(FindNow(ATSPI_ROLE_LABEL, "Восстанавливаем соединение")) << Tree();
  EXPECT_FALSE(ShowsNow("Нажмите кнопку, чтобы включить.")) << Tree();
  const Accessible power = Find(ATSPI_ROLE_PUSH_BUTTON, "Отключить VPN");
  ASSERT_TRUE(power) << Tree();
  EXPECT_TRUE(Search(power, [](const Accessible& a) {
    return a.role() == ATSPI_ROLE_PROGRESS_BAR;
  })) << Tree();
  ASSERT_TRUE(Eventually([&] { return power.Has(ATSPI_STATE_ENABLED); }, kPatience,
                         std::chrono::milliseconds(100)))
      << Tree();
  ASSERT_TRUE(power.DoAction());
  EXPECT_TRUE(Eventually([&] { return BrokerAsked("disconnect"); }, kPatience,
                         std::chrono::milliseconds(100)));
}

// No helper: the broker refuses the connect and keeps answering a plain "disconnected". The
// connect's error is still there after the home screen's next five status reads (the profile
// tab reads the status too, every other second).
TEST_F(ScreenReaderTest, AConnectWithoutTheHelperKeepsItsError) {
  Launch(kLibraryWithOneProfile,
         {StatusReply("disconnected", "Отключено", /*with_profile=*/false),
          {{"channel", "lumitrove/vpn"},
           {"method", "connect"},
           {"reply",
            {{"error",
              {{"code", "helper_unavailable"}, {"message", "Служба подключения недоступна"}}}}}}});
  const Accessible power = Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN");
  ASSERT_TRUE(power) << Tree();
  ASSERT_TRUE(WaitIdle()) << Tree();
  ASSERT_TRUE(power.DoAction());
  ASSERT_TRUE(Eventually([&] { return ShowsNow("Служба подключения недоступна"); }, kPatience,
                         std::chrono::milliseconds(100)))
      << Tree();
  const int reads = BrokerAskedTimes("status");
  ASSERT_TRUE(Eventually([&] { return BrokerAskedTimes("status") >= reads + 8; }, kPatience,
                         std::chrono::milliseconds(100)));
  EXPECT_TRUE(ShowsNow("Служба подключения недоступна")) << Tree();
  EXPECT_FALSE(ShowsNow("Нажмите кнопку, чтобы включить.")) << Tree();
}

// A control found by its role and name.
struct Control {
  AtspiRole role;
  std::string name;
};

// From the home screen, the controls pressed through their actions one after the other, and
// what the window then shows or the application asks of the broker.
struct ControlPath {
  std::string name;
  std::vector<Control> presses;
  std::optional<Control> shows{};
  std::string asked{};
  std::string asked_with{};
  std::vector<json> replies{};
};

class ScreenReaderPathTest : public ScreenReaderTest,
                             public ::testing::WithParamInterface<ControlPath> {};

TEST_P(ScreenReaderPathTest, ControlsAreFoundByRoleAndNameAndOperated) {
  const ControlPath& path = GetParam();
  Launch(kLibraryWithOneProfile, path.replies);
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN")) << Tree();
  for (const Control& control : path.presses) {
    const Accessible found = Find(control.role, control.name);
    ASSERT_TRUE(found) << "no «" << control.name << "»\n" << Tree();
    ASSERT_TRUE(Eventually([&] { return found.Has(ATSPI_STATE_ENABLED); }, kPatience,
                           std::chrono::milliseconds(100)))
        << "«" << control.name << "» stays inactive\n"
        << Tree();
    ASSERT_TRUE(found.DoAction()) << control.name;
  }
  if (path.shows) {
    EXPECT_TRUE(Find(path.shows->role, path.shows->name)) << Tree();
  }
  if (!path.asked.empty()) {
    EXPECT_TRUE(Eventually([&] { return BrokerAsked(path.asked, path.asked_with); }, kPatience,
                           std::chrono::milliseconds(100)))
        << Tree();
  }
}

const Control kProfileTab{ATSPI_ROLE_PUSH_BUTTON, "Профиль"};
const Control kSettings{ATSPI_ROLE_PUSH_BUTTON, "Настройки"};

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenReaderPathTest,
    ::testing::Values(
        ControlPath{.name = "ProfileTab",
                    .presses = {kProfileTab, {ATSPI_ROLE_PUSH_BUTTON, "Добавить конфигурацию"}},
                    .shows = Control{ATSPI_ROLE_ENTRY, "Ссылка подписки"}},
        ControlPath{.name = "Settings",
                    .presses = {kProfileTab, kSettings, {ATSPI_ROLE_PUSH_BUTTON, "Океан"}},
                    .asked = "save",
                    .asked_with = "ocean"},
        ControlPath{
            .name = "SiteExceptions",
            .presses = {kProfileTab,
                        kSettings,
                        {ATSPI_ROLE_PUSH_BUTTON, "Сайты без VPN Домены .ru, .рф, .su и ваш список"},
                        {ATSPI_ROLE_PUSH_BUTTON, "Использовать исключения"},
                        {ATSPI_ROLE_PUSH_BUTTON, "Сохранить"}},
            .asked = "saveSettings",
            .asked_with = R"("enabled":true)",
            .replies = {{{"channel", "lumitrove/site_routing"},
                         {"method", "getSettings"},
                         {"reply",
                          {{"result",
                            {{"enabled", false},
                             {"bypassRussianDomains", true},
                             {"excludedDomains", json::array()},
                             {"isSupported", true},
                             {"vpnActive", false}}}}}}}}),
    [](const ::testing::TestParamInfo<ControlPath>& info) { return info.param.name; });

TEST_F(ScreenReaderTest, TheKeyboardAloneReachesAndPressesThePowerControl) {
  Launch(kLibraryWithOneProfile);
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN"));
  const std::string window = WindowId();
  ASSERT_FALSE(window.empty());
  X({"xdotool", "windowfocus", "--sync", window});
  // Tab from control to control, each press moving the focus on, until the power control has
  // it; every control of the home screen comes before it at most once.
  bool reached = false;
  for (int presses = 0; presses < 60 && !reached; ++presses) {
    const std::string before = Focused();
    X({"xdotool", "key", "Tab"});
    std::string now;
    Eventually(
        [&] {
          now = Focused();
          return now != before;
        },
        kPatience, std::chrono::milliseconds(50));
    ASSERT_NE(now, before) << "Tab did not move the focus from «" << before << "»";
    reached = now.starts_with("Подключить VPN at ");
  }
  ASSERT_TRUE(reached);
  ASSERT_TRUE(WaitIdle()) << Tree();
  EXPECT_FALSE(BrokerAsked("connect"));
  X({"xdotool", "key", "space"});
  EXPECT_TRUE(Eventually([&] { return BrokerAsked("connect"); }, kPatience,
                         std::chrono::milliseconds(100)));
}

// The configuration-file picker opened from the import screen and closed, once with Escape and
// once with its Cancel button pressed through its action, while a screen reader follows the
// window: it listens to the window's changes, reads the dialog while it is open and asks again
// after the close about what it read. The window reads as before and the host reports no fault
// of its own or of the toolkit's.
TEST_F(ScreenReaderTest, ThePickerOpensAndClosesCleanlyUnderAScreenReader) {
  const std::vector<const char*> kinds = {"object:", "window:", "focus:"};
  AtspiEventListener* listener = atspi_event_listener_new_simple([](const AtspiEvent*) {}, nullptr);
  for (const char* kind : kinds) {
    ASSERT_TRUE(atspi_event_listener_register(listener, kind, nullptr)) << kind;
  }
  Launch(std::nullopt);
  const std::string title = "^Добавить конфигурацию подключения$";
  for (const bool by_escape : {true, false}) {
    SCOPED_TRACE(by_escape ? "closed with Escape" : "closed with Cancel");
    const Accessible load =
        Find(ATSPI_ROLE_PUSH_BUTTON, "Загрузить файл .conf Готовая конфигурация подключения");
    ASSERT_TRUE(load) << Tree();
    ASSERT_TRUE(load.DoAction());
    std::string chooser;
    Eventually(
        [&] {
          std::istringstream lines(X({"xdotool", "search", "--onlyvisible", "--name", title}));
          std::getline(lines, chooser);
          return !chooser.empty();
        },
        kPatience, std::chrono::milliseconds(100));
    ASSERT_FALSE(chooser.empty()) << "no file chooser appeared";
    const Accessible cancel = Find(ATSPI_ROLE_PUSH_BUTTON, "Cancel");
    ASSERT_TRUE(cancel) << Tree();
    std::vector<Accessible> read;
    std::function<void(const Accessible&, int)> walk = [&](const Accessible& a, int depth) {
      read.push_back(a);
      if (depth < 40) {
        for (const Accessible& c : a.Children()) walk(c, depth + 1);
      }
    };
    walk(Application(), 0);

    if (by_escape) {
      X({"xdotool", "windowfocus", "--sync", chooser});
      X({"xdotool", "key", "Escape"});
    } else {
      ASSERT_TRUE(cancel.DoAction());
    }
    ASSERT_TRUE(Eventually(
        [&] {
          return X({"xdotool", "search", "--onlyvisible", "--name", title}).empty();
        },
        kPatience, std::chrono::milliseconds(100)))
        << "the chooser stayed open";
    for (const Accessible& a : read) {
      (void)a.name();
      (void)a.Has(ATSPI_STATE_SHOWING);
      (void)a.Children();
    }
    ASSERT_TRUE(Find(ATSPI_ROLE_ENTRY, "Ссылка подписки")) << Tree();
  }
  for (const char* kind : kinds) atspi_event_listener_deregister(listener, kind, nullptr);
  g_object_unref(listener);
  const std::string output = HostOutput();
  EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
}

// Ten megabytes on the clipboard, pasted into the link field with Ctrl+V as a person pastes
// them: the field keeps what a link may hold, and the window does not grow by what was pasted.
TEST_F(ScreenReaderTest, ALongPasteIsCutToTheFieldsLimitAndTheMemoryComesBack) {
  // Freed memory goes straight back: the sanitizer's quarantine would hold the paste's copies.
  Launch(std::nullopt, {}, "detect_leaks=0:abort_on_error=1:quarantine_size_mb=0");
  const Accessible link = Find(ATSPI_ROLE_ENTRY, "Ссылка подписки");
  ASSERT_TRUE(link) << Tree();
  ASSERT_TRUE(WaitIdle()) << Tree();
  const fs::path paste = dir_ / "paste";
  std::ofstream(paste) << "lumitrove://" << std::string(10 << 20, 'a');
  // xclip serves the clipboard until the window has taken it once.
  Program clipboard(
      {"/usr/bin/xclip", "-selection", "clipboard", "-loops", "1", "-i", paste.string()},
      {{"DISPLAY", shared_session->display()}});
  const long before = ResidentKib();
  ASSERT_GT(before, 0);
  ASSERT_TRUE(link.GrabFocus());
  X({"xdotool", "windowfocus", "--sync", WindowId()});
  X({"xdotool", "key", "ctrl+v"});
  ASSERT_TRUE(Eventually([&] { return link.text().size() == 2048; }, kPatience,
                         std::chrono::milliseconds(100)))
      << "the field holds " << link.text().size() << " bytes";
  EXPECT_TRUE(link.text().starts_with("lumitrove://aaa"));
  // A window that kept or laid out the whole paste grew by hundreds of megabytes.
  EXPECT_LT(ResidentKib() - before, 64 * 1024) << "before: " << before << " KiB";
}

}  // namespace
}  // namespace lumitrove::desktop
