// The real host and application in a private X display and D-Bus session with the session's
// AT-SPI bus, used as a screen reader user and a keyboard user use them: controls are found
// by role and name through AT-SPI and operated through their actions, or reached with Tab and
// pressed with Space; a scripted broker answers and records what the application asks.

#include <atspi/atspi.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
  int ActionCount() const {
    AtspiAction* action = atspi_accessible_get_action_iface(object_);
    if (!action) return 0;
    const int count = atspi_action_get_n_actions(action, nullptr);
    g_object_unref(action);
    return count;
  }
  std::string RoleName() const { return Take(atspi_accessible_get_role_name(object_, nullptr)); }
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

  // The first object, depth first, that `match` takes, once the window shows one.
  Accessible FindWhere(const std::function<bool(const Accessible&)>& match) const {
    Accessible found;
    Eventually(
        [&] {
          Accessible app = Application();
          found = app ? Search(app, match) : Accessible();
          return static_cast<bool>(found);
        },
        kPatience, std::chrono::milliseconds(100));
    return found;
  }

  // Finds the control and runs its action once it is active; false when either fails.
  bool Press(AtspiRole role, const std::string& name) const {
    const Accessible control = Find(role, name);
    return control &&
           Eventually([&] { return control.Has(ATSPI_STATE_ENABLED); }, kPatience,
                      std::chrono::milliseconds(100)) &&
           control.DoAction();
  }

  // Whether `object` comes to hold `state` (or, with `held` false, to lose it) while it stays
  // the object a screen reader found: ATK then tells the change as a state change of that
  // object, which a screen reader announces, instead of swapping in a new one.
  static bool Turns(const Accessible& object, AtspiStateType state, bool held = true) {
    return Eventually([&] { return !object.Has(ATSPI_STATE_DEFUNCT) && object.Has(state) == held; },
                      kPatience, std::chrono::milliseconds(100));
  }

  bool Holds(AtspiRole role, const std::string& name, AtspiStateType state) const {
    return Eventually(
        [&] {
          const Accessible found = FindNow(role, name);
          return found && found.Has(state);
        },
        kPatience, std::chrono::milliseconds(100));
  }

  // What the window shows that a screen reader could not use or would not say: a control
  // (focusable, or with an action) without a name, a container that takes the focus, a switch
  // or choice that has no state, a group of tabs or choices without exactly one chosen, a
  // dialog without a name. One line a fault.
  std::vector<std::string> Faults() const {
    std::vector<std::string> faults;
    int tabs = 0, selected_tabs = 0, radios = 0, checked_radios = 0;
    std::function<void(const Accessible&, int)> visit = [&](const Accessible& a, int depth) {
      const AtspiRole role = a.role();
      const std::string what = a.RoleName() + " «" + a.name() + "»";
      const bool control = a.Has(ATSPI_STATE_FOCUSABLE) || a.ActionCount() > 0;
      if (role != ATSPI_ROLE_APPLICATION && control && a.name().empty()) {
        faults.push_back(what + " has no name");
      }
      if (role == ATSPI_ROLE_PANEL && a.Has(ATSPI_STATE_FOCUSABLE)) {
        faults.push_back(what + " is a container that takes the focus");
      }
      if ((role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_BOX ||
           role == ATSPI_ROLE_RADIO_BUTTON) &&
          !a.Has(ATSPI_STATE_CHECKABLE)) {
        faults.push_back(what + " says nothing of its state");
      }
      if (role == ATSPI_ROLE_PAGE_TAB && !a.Has(ATSPI_STATE_SELECTABLE)) {
        faults.push_back(what + " says nothing of its state");
      }
      if (role == ATSPI_ROLE_DIALOG && a.name().empty()) faults.push_back(what + " has no name");
      if (role == ATSPI_ROLE_PAGE_TAB) {
        ++tabs;
        selected_tabs += a.Has(ATSPI_STATE_SELECTED);
      }
      if (role == ATSPI_ROLE_RADIO_BUTTON) {
        ++radios;
        checked_radios += a.Has(ATSPI_STATE_CHECKED);
      }
      if (depth < 40) {
        for (const Accessible& c : a.Children()) visit(c, depth + 1);
      }
    };
    if (Accessible app = Application()) visit(app, 0);
    if (tabs > 0 && selected_tabs != 1) {
      faults.push_back(std::to_string(selected_tabs) + " of " + std::to_string(tabs) +
                       " tabs selected");
    }
    if (radios > 0 && checked_radios != 1) {
      faults.push_back(std::to_string(checked_radios) + " of " + std::to_string(radios) +
                       " choices checked");
    }
    return faults;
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

  // The name of the control that has the keyboard focus, with " (not shown)" after it when it
  // is not drawn inside the window; "" when no control has the focus.
  std::string FocusShown() const {
    Accessible app = Application();
    if (!app) return {};
    const Accessible frame =
        Search(app, [](const Accessible& a) { return a.role() == ATSPI_ROLE_FRAME; });
    const Accessible focused = Search(app, [](const Accessible& a) {
      const AtspiRole role = a.role();
      return role != ATSPI_ROLE_APPLICATION && role != ATSPI_ROLE_FRAME &&
             a.Has(ATSPI_STATE_FOCUSED);
    });
    if (!focused || !frame) return {};
    const auto r = focused.Extents();
    const auto window = frame.Extents();
    const bool shown = r && window && r->width > 0 && r->height > 0 && r->x >= window->x &&
                       r->y >= window->y && r->x + r->width <= window->x + window->width &&
                       r->y + r->height <= window->y + window->height;
    return focused.name() + (shown ? "" : " (not shown)");
  }

  // Presses `key` (as xdotool names it) and waits until the control named `name` has the focus,
  // drawn inside the window. What has the focus then, for the message of a failure.
  std::string KeyTo(const std::string& key, const std::string& name) const {
    X({"xdotool", "key", key});
    std::string now;
    Eventually(
        [&] {
          now = FocusShown();
          return now == name;
        },
        kPatience, std::chrono::milliseconds(50));
    return now;
  }

  // Presses Tab (Shift+Tab with `back`) until the control named `name` has the focus, each
  // press moving it to another control drawn inside the window. True when it got there.
  bool TabTo(const std::string& name, bool back = false) const {
    std::string now = FocusShown();
    for (int presses = 0; presses < 40 && now != name; ++presses) {
      const std::string before = now;
      X({"xdotool", "key", back ? "shift+Tab" : "Tab"});
      Eventually(
          [&] {
            now = FocusShown();
            return now != before && !now.empty();
          },
          kPatience, std::chrono::milliseconds(50));
      EXPECT_FALSE(now.empty() || now == before || now.ends_with(" (not shown)"))
          << "Tab from «" << before << "» led to «" << now << "»";
      if (now.empty() || now == before) return false;
    }
    return now == name;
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

// The broker's site settings: exceptions off, the Russian domains bypassed, no domains.
json SiteSettings() {
  return {{"enabled", false},
          {"bypassRussianDomains", true},
          {"excludedDomains", json::array()},
          {"isSupported", true},
          {"vpnActive", false}};
}

json SiteSettingsReply() {
  return {{"channel", "lumitrove/site_routing"},
          {"method", "getSettings"},
          {"reply", {{"result", SiteSettings()}}}};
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

const Control kProfileTab{ATSPI_ROLE_PAGE_TAB, "Профиль"};
const Control kSettings{ATSPI_ROLE_PUSH_BUTTON, "Настройки"};

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenReaderPathTest,
    ::testing::Values(
        ControlPath{.name = "ProfileTab",
                    .presses = {kProfileTab, {ATSPI_ROLE_PUSH_BUTTON, "Добавить конфигурацию"}},
                    .shows = Control{ATSPI_ROLE_ENTRY, "Ссылка подписки"}},
        ControlPath{.name = "Settings",
                    .presses = {kProfileTab, kSettings, {ATSPI_ROLE_RADIO_BUTTON, "Океан"}},
                    .asked = "save",
                    .asked_with = "ocean"},
        ControlPath{
            .name = "SiteExceptions",
            .presses = {kProfileTab,
                        kSettings,
                        {ATSPI_ROLE_PUSH_BUTTON, "Сайты без VPN Домены .ru, .рф, .su и ваш список"},
                        {ATSPI_ROLE_TOGGLE_BUTTON, "Использовать исключения"},
                        {ATSPI_ROLE_PUSH_BUTTON, "Сохранить"}},
            .asked = "saveSettings",
            .asked_with = R"("enabled":true)",
            .replies = {SiteSettingsReply()}}),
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

constexpr char kSiteTile[] = "Сайты без VPN Домены .ru, .рф, .su и ваш список";

// Home, the profile tab, settings, site exceptions and import, as a screen reader reads them:
// every control has a name and every switch, tab and choice its state, told as it changes.
TEST_F(ScreenReaderTest, EveryPageNamesItsControlsAndTellsEachChoiceAndSwitch) {
  Launch(kLibraryWithOneProfile, {SiteSettingsReply()});
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN")) << Tree();
  ASSERT_TRUE(WaitIdle()) << Tree();
  auto expect_usable = [&](const char* page) {
    EXPECT_EQ(Faults(), std::vector<std::string>{}) << "on " << page << "\n" << Tree();
  };

  expect_usable("home");
  EXPECT_TRUE(Holds(ATSPI_ROLE_PAGE_TAB, "Главная", ATSPI_STATE_SELECTED));
  const Accessible row = FindWhere([](const Accessible& a) {
    // The profile's location, named by its country.
    return a.role() == ATSPI_ROLE_PUSH_BUTTON && a.name().starts_with("Нидерланды");
  });
  ASSERT_TRUE(row) << Tree();
  EXPECT_TRUE(row.Has(ATSPI_STATE_SELECTED)) << "the chosen location «" << row.name() << "»";

  const Accessible home_tab = Find(ATSPI_ROLE_PAGE_TAB, "Главная");
  const Accessible profile_tab = Find(ATSPI_ROLE_PAGE_TAB, "Профиль");
  ASSERT_TRUE(profile_tab.DoAction());
  EXPECT_TRUE(Turns(profile_tab, ATSPI_STATE_SELECTED)) << Tree();
  EXPECT_TRUE(Turns(home_tab, ATSPI_STATE_SELECTED, false)) << Tree();
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Добавить конфигурацию")) << Tree();
  expect_usable("profile");

  ASSERT_TRUE(Press(ATSPI_ROLE_PUSH_BUTTON, "Настройки"));
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, kSiteTile)) << Tree();
  expect_usable("settings");
  EXPECT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Назад")) << Tree();
  const Accessible chosen = Find(ATSPI_ROLE_RADIO_BUTTON, "Lumitrove");
  const Accessible ocean = Find(ATSPI_ROLE_RADIO_BUTTON, "Океан");
  EXPECT_TRUE(chosen.Has(ATSPI_STATE_CHECKED));
  ASSERT_TRUE(ocean.DoAction());
  EXPECT_TRUE(Turns(ocean, ATSPI_STATE_CHECKED)) << Tree();
  EXPECT_TRUE(Turns(chosen, ATSPI_STATE_CHECKED, false)) << Tree();

  ASSERT_TRUE(Press(ATSPI_ROLE_PUSH_BUTTON, kSiteTile));
  const Accessible exceptions = Find(ATSPI_ROLE_TOGGLE_BUTTON, "Использовать исключения");
  ASSERT_TRUE(exceptions) << Tree();
  expect_usable("site exceptions");
  EXPECT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Назад")) << Tree();
  EXPECT_FALSE(exceptions.Has(ATSPI_STATE_CHECKED));
  EXPECT_TRUE(Holds(ATSPI_ROLE_TOGGLE_BUTTON, "Сайты .ru, .рф и .su Домен и его поддомены",
                    ATSPI_STATE_CHECKED));
  ASSERT_TRUE(exceptions.DoAction());
  EXPECT_TRUE(Turns(exceptions, ATSPI_STATE_CHECKED)) << Tree();

  // Back through settings to the profile tab, and on to import.
  ASSERT_TRUE(Press(ATSPI_ROLE_PUSH_BUTTON, "Назад"));
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, kSiteTile)) << Tree();
  ASSERT_TRUE(Press(ATSPI_ROLE_PUSH_BUTTON, "Назад"));
  ASSERT_TRUE(Press(ATSPI_ROLE_PUSH_BUTTON, "Добавить конфигурацию"));
  ASSERT_TRUE(Find(ATSPI_ROLE_ENTRY, "Ссылка подписки")) << Tree();
  expect_usable("import");
  EXPECT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Назад")) << Tree();
}

// A configuration file's text, as a person copies it to paste it into the import screen.
constexpr char kConfiguration[] =
    "[Interface]\nPrivateKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
    "Address = 10.8.0.2/32\n\n[Peer]\nPublicKey = ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
    "AllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example.net:51820\n";

json VpnStatus(const char* stage, const char* detail, const char* after = nullptr) {
  json line = {{"channel", "lumitrove/vpn"},
               {"method", "status"},
               {"reply", {{"result", {{"stage", stage}, {"detail", detail}}}}}};
  if (after) line["after"] = after;
  return line;
}

// From a new user's first window to a connected tunnel, changed settings and back, with the
// keyboard alone: after every key the focus is on a control drawn in the window, a page that
// opens has it on its first control and one that closes gives it back to what opened it.
TEST_F(ScreenReaderTest, TheKeyboardAloneImportsConnectsChangesSettingsAndDisconnects) {
  json connected = VpnStatus("connected", "Подключено");
  connected["method"] = "connect";
  json disconnected = VpnStatus("disconnected", "Отключено");
  disconnected["method"] = "disconnect";
  Launch(std::nullopt,
         {VpnStatus("disconnected", "Отключено"),
          VpnStatus("connected", "Подключено", "connect"),
          VpnStatus("disconnected", "Отключено", "disconnect"),
          connected,
          disconnected,
          SiteSettingsReply(),
          {{"channel", "lumitrove/site_routing"},
           {"method", "normalizeDomain"},
           {"reply", {{"result", {{"ascii", "example.com"}, {"display", "example.com"}}}}}},
          {{"channel", "lumitrove/site_routing"},
           {"method", "saveSettings"},
           {"reply", {{"result", {{"reconnecting", false}, {"settings", SiteSettings()}}}}}}});
  ASSERT_TRUE(Find(ATSPI_ROLE_ENTRY, "Ссылка подписки")) << Tree();
  ASSERT_TRUE(WaitIdle()) << Tree();
  const fs::path copied = dir_ / "copied.conf";
  std::ofstream(copied) << kConfiguration;
  Program clipboard(
      {"/usr/bin/xclip", "-selection", "clipboard", "-loops", "1", "-i", copied.string()},
      {{"DISPLAY", shared_session->display()}});
  X({"xdotool", "windowfocus", "--sync", WindowId()});

  // Import: the copied configuration pasted.
  ASSERT_TRUE(TabTo("Вставить из буфера")) << Tree();
  X({"xdotool", "key", "space"});
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Подключить VPN")) << Tree();
  ASSERT_TRUE(WaitIdle()) << Tree();

  // Connect: the power control keeps the focus as it turns.
  ASSERT_TRUE(TabTo("Подключить VPN")) << Tree();
  EXPECT_EQ(KeyTo("space", "Отключить VPN"), "Отключить VPN") << Tree();
  EXPECT_TRUE(BrokerAsked("connect"));

  // Settings: the tab keeps the focus as it switches; the page opens on its back button.
  ASSERT_TRUE(TabTo("Профиль")) << Tree();
  EXPECT_EQ(KeyTo("space", "Профиль"), "Профиль") << Tree();
  ASSERT_TRUE(Holds(ATSPI_ROLE_PAGE_TAB, "Профиль", ATSPI_STATE_SELECTED));
  ASSERT_TRUE(TabTo("Настройки")) << Tree();
  EXPECT_EQ(KeyTo("space", "Назад"), "Назад") << Tree();

  // Theme: the eighteen choices are one stop, entered at the chosen one; the arrows move.
  EXPECT_EQ(KeyTo("Tab", "Lumitrove"), "Lumitrove") << Tree();
  EXPECT_EQ(KeyTo("Right", "Океан"), "Океан") << Tree();
  EXPECT_EQ(KeyTo("space", "Океан"), "Океан") << Tree();
  EXPECT_TRUE(Eventually([&] { return BrokerAsked("save", "ocean"); }, kPatience,
                         std::chrono::milliseconds(100)));
  EXPECT_EQ(KeyTo("Tab", kSiteTile), kSiteTile) << Tree();

  // Site exceptions: switched on, a domain added, saved; the page gives the focus back.
  EXPECT_EQ(KeyTo("space", "Назад"), "Назад") << Tree();
  ASSERT_TRUE(TabTo("Использовать исключения")) << Tree();
  X({"xdotool", "key", "space"});
  ASSERT_TRUE(Holds(ATSPI_ROLE_TOGGLE_BUTTON, "Использовать исключения", ATSPI_STATE_CHECKED));
  ASSERT_TRUE(TabTo("Домен или ссылка")) << Tree();
  X({"xdotool", "type", "example.com"});
  ASSERT_TRUE(TabTo("Добавить")) << Tree();
  X({"xdotool", "key", "space"});
  ASSERT_TRUE(Find(ATSPI_ROLE_PUSH_BUTTON, "Удалить example.com")) << Tree();
  ASSERT_TRUE(TabTo("Сохранить")) << Tree();
  EXPECT_EQ(KeyTo("space", kSiteTile), kSiteTile) << Tree();
  EXPECT_TRUE(BrokerAsked("saveSettings", "example.com"));

  // Back: settings closes onto the button that opened it.
  ASSERT_TRUE(TabTo("Назад", /*back=*/true)) << Tree();
  EXPECT_EQ(KeyTo("space", "Настройки"), "Настройки") << Tree();

  // Disconnect.
  ASSERT_TRUE(TabTo("Главная")) << Tree();
  EXPECT_EQ(KeyTo("space", "Главная"), "Главная") << Tree();
  ASSERT_TRUE(TabTo("Отключить VPN")) << Tree();
  EXPECT_EQ(KeyTo("space", "Подключить VPN"), "Подключить VPN") << Tree();
  EXPECT_TRUE(BrokerAsked("disconnect"));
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
