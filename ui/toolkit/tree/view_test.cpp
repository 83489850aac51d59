#include "ui/toolkit/tree/view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_process.h"
#include "ui/toolkit/semantics/layout_report.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/tree/app.h"

namespace lumitrove::ui {
namespace {

using namespace std::chrono_literals;

// A private X server for the test, on the first free display number from 90.
class XServer {
 public:
  bool Start() {
    for (int n = 90; n < 130; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      // A server killed with its test leaves its lock and socket behind; as an X server would,
      // take over a display whose lock names no running process.
      if (std::filesystem::exists(lock) && !LockHolderRunning(lock)) {
        std::filesystem::remove(lock);
        std::filesystem::remove(socket);
      }
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      base::ChildOptions options;
      options.argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "640x480x24", "-nolisten",
                      "tcp"};
      options.search_path = true;
      options.kill_group_at_exit = true;
      auto child = base::ChildProcess::Start(std::move(options));
      if (!child.ok()) return false;  // not installed
      process_.emplace(std::move(*child));
      for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
      if (!std::filesystem::exists(socket)) return false;
      display_ = ":" + std::to_string(n);
      return true;
    }
    return false;
  }
  // Asked to end, the server removes its lock and socket; only one that does not end in time
  // is killed (by the wait).
  ~XServer() {
    if (!process_) return;
    ::kill(process_->pid(), SIGTERM);
    (void)process_->Wait(base::Context::Background().WithTimeout(10s));
  }
  const std::string& display() const { return display_; }

 private:
  static bool LockHolderRunning(const std::string& lock) {
    std::ifstream in(lock);
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return true;  // unreadable: leave it to its owner
    return ::kill(pid, 0) == 0 || errno == EPERM;
  }

  std::optional<base::ChildProcess> process_;
  std::string display_;
};

// Runs xdotool with the given arguments, bounded; returns its output.
std::optional<std::string> XDoTool(std::vector<std::string> args) {
  std::string out;
  base::ChildOptions options;
  options.argv = {"xdotool"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.search_path = true;
  options.out = base::KeepFirst(&out, 4096);
  auto exit = base::RunChild(base::Context::Background().WithTimeout(10s), std::move(options));
  if (!exit.ok() || !exit->Succeeded()) return std::nullopt;
  return out;
}

// The rectangle "left top width height" of a line of the window's layout report, or nothing.
std::optional<std::string> ReportedRect(const std::string& report, const std::string& kind,
                                        const std::string& value) {
  const std::string prefix = kind + "\t" + value + "\t";
  for (size_t at = 0; at < report.size();) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    if (report.compare(at, prefix.size(), prefix) == 0) {
      // A text line goes on with its style after one more tab.
      const size_t rect_end = std::min(end, report.find('\t', at + prefix.size()));
      return report.substr(at + prefix.size(), rect_end - at - prefix.size());
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Iterates the main loop until `done` holds or the time is up.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// GTK opens one display for the life of the process, so the cases share one X server.
class ViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new XServer;
    if (!server->Start()) {
      unavailable = "no X server could be started";
      return;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    // The accessibles are asked in process, as the bridge to AT-SPI asks them, without it.
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) unavailable = "GTK cannot open the display";
  }
  static void TearDownTestSuite() { delete std::exchange(server, nullptr); }

  void SetUp() override {
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }

  static inline XServer* server = nullptr;
  static inline std::string unavailable;
};

// GLib's warnings and criticals of one domain, counted while the object lives.
class GlibComplaints {
 public:
  explicit GlibComplaints(const char* domain)
      : domain_(domain),
        handler_(g_log_set_handler(
            domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
              ++*static_cast<int*>(count);
            },
            &count_)) {}
  ~GlibComplaints() { g_log_remove_handler(domain_, handler_); }
  int count() const { return count_; }

 private:
  const char* domain_;
  int count_ = 0;
  guint handler_;
};

TEST_F(ViewTest, ARealWindowDrawsReportsItsLayoutAndTakesClicksAndTyping) {
  char report_dir[] = "/tmp/lumitrove-view-test.XXXXXX";
  ASSERT_NE(mkdtemp(report_dir), nullptr);
  const std::string report_path = std::string(report_dir) + "/layout";
  setenv(kLayoutReportVariable, report_path.c_str(), 1);
  if (!XDoTool({"version"})) GTEST_SKIP() << "xdotool is not installed";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "lumitrove-view-test");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  // The tree sits below a margin of the window's own, which the report must count in.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_container_add(GTK_CONTAINER(window), box);
  // Like the desktop host, which shows its window only at the first frame: the tree starts in
  // a window that is realised but not shown, and so gets no frame clock ticks and no draws.
  gtk_widget_show(box);
  gtk_widget_realize(box);

  int taps = 0;
  bool first_frame = false;
  TextEditingController text;
  {
    ToolkitView view(box);
    view.set_on_first_frame([&] { first_frame = true; });
    view.SetRoot(App{.home = [&](BuildContext&) -> WidgetRef {
      return Column{
          .children = {Pressable{.on_tap = [&] { ++taps; },
                                 .builder = [](BuildContext&, const PressState& s) -> WidgetRef {
                                   return Container{
                                       .child = Center{.child = Text{.text = "tap\there"}},
                                       .height = 100,
                                       .color = s.pressed ? Color(0xFFFF0000) : Color(0xFF0000FF),
                                       .key = "tap-target"};
                                 }},
                       TextField{.controller = &text}},
          .cross_axis_alignment = CrossAxisAlignment::kStretch};
    }});
    ASSERT_TRUE(RunUntil([&] { return first_frame; }));
    EXPECT_FALSE(gtk_widget_get_mapped(window));
    gtk_widget_show_all(window);
    ASSERT_TRUE(RunUntil([&] {
      return gtk_widget_get_mapped(window) && view.host().viewport_size() == Size{280, 180} &&
             !view.host().frame_requested();
    }));
    std::stringstream report;
    report << std::ifstream(report_path).rdbuf();
    EXPECT_EQ(ReportedRect(report.str(), "key", "tap-target"), "10 10 280 100") << report.str();
    EXPECT_TRUE(ReportedRect(report.str(), "text", "tap\\there").has_value()) << report.str();

    auto id = XDoTool({"search", "--sync", "--name", "lumitrove-view-test"});
    ASSERT_TRUE(id.has_value());
    const std::string window_id = id->substr(0, id->find('\n'));
    ASSERT_TRUE(XDoTool({"mousemove", "--window", window_id, "150", "60", "click", "1"}));
    EXPECT_TRUE(RunUntil([&] { return taps == 1; }));
    // The pressed look went with the release.
    RunUntil([] { return false; }, 100ms);
    ASSERT_TRUE(XDoTool({"mousemove", "--window", window_id, "150", "135", "click", "1"}));
    ASSERT_TRUE(RunUntil([&] { return view.host().text_input_client() != nullptr; }));
    ASSERT_TRUE(XDoTool({"windowfocus", "--sync", window_id}));
    RunUntil([] { return false; }, 100ms);
    ASSERT_TRUE(XDoTool({"type", "--delay", "20", "vpn"}));
    EXPECT_TRUE(RunUntil([&] { return text.text() == "vpn"; }));
  }
  gtk_widget_destroy(window);
  RunUntil([] { return false; }, 50ms);
  unsetenv(kLayoutReportVariable);
  std::filesystem::remove_all(report_dir);
}

// The desktop host keeps its view, and the application's tree in it, after the window has been
// destroyed: the toolkit view lets go of the window as it leaves it and never touches it again.
TEST_F(ViewTest, OutlivesTheWindowItWasIn) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* host_view = GTK_WIDGET(g_object_ref(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  gtk_container_add(GTK_CONTAINER(window), host_view);
  auto view = std::make_unique<ToolkitView>(host_view);
  view->SetRoot(App{.home = [](BuildContext&) -> WidgetRef { return Text{.text = "x"}; }});
  gtk_widget_show_all(window);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(window); }));

  GlibComplaints complaints("GLib-GObject");
  gtk_widget_destroy(window);
  RunUntil([] { return false; }, 50ms);
  view.reset();
  g_object_unref(host_view);
  EXPECT_EQ(complaints.count(), 0);
}

// The accessibles of `role` under `object`, depth first. Only their tree holds them, as when
// an assistive technology asks them through AT-SPI, which keeps no reference of its own.
std::vector<AtkObject*> Accessibles(AtkObject* object, AtkRole role) {
  std::vector<AtkObject*> found;
  for (gint i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (atk_object_get_role(child) == role) found.push_back(child);
    const std::vector<AtkObject*> below = Accessibles(child, role);
    found.insert(found.end(), below.begin(), below.end());
    g_object_unref(child);
  }
  return found;
}

bool Holds(AtkObject* object, AtkStateType state) {
  AtkStateSet* set = atk_object_ref_state_set(object);
  const bool held = atk_state_set_contains_state(set, state);
  g_object_unref(set);
  return held;
}

// A window with the toolkit's view showing `home`, drawn and with its accessibles made.
class AccessibleWindow {
 public:
  explicit AccessibleWindow(std::function<WidgetRef(BuildContext&)> home)
      : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
        view_(std::make_unique<ToolkitView>(window_)) {
    view_->SetRoot(App{.home = std::move(home)});
    gtk_widget_show_all(window_);
    shown_ = RunUntil([&] {
      return gtk_widget_get_mapped(window_) && view_->host().root_element() &&
             !view_->host().frame_requested();
    });
  }
  ~AccessibleWindow() {
    view_.reset();
    gtk_widget_destroy(window_);
  }
  AccessibleWindow(const AccessibleWindow&) = delete;
  AccessibleWindow& operator=(const AccessibleWindow&) = delete;

  // The entries' accessibles, made by the first question as an assistive technology's makes
  // them; empty when the window did not come up.
  std::vector<AtkObject*> Entries() {
    if (!shown_) return {};
    return Accessibles(gtk_widget_get_accessible(view_->widget()), ATK_ROLE_ENTRY);
  }
  ToolkitView& view() { return *view_; }

 private:
  GtkWidget* window_;
  std::unique_ptr<ToolkitView> view_;
  bool shown_ = false;
};

// A screen reader's question can come between a frame that took a field away and the
// refresh of the accessibles after it: the refresh that the question starts frees the field's
// accessible, and the question then ends without reading it (the sanitizer build sees).
TEST_F(ViewTest, AnEntryWhoseScreenIsGoneTakesNeitherTextNorTheFocus) {
  const std::vector<std::pair<const char*, std::function<void(AtkObject*)>>> questions = {
      {"text",
       [](AtkObject* entry) {
         atk_editable_text_set_text_contents(ATK_EDITABLE_TEXT(entry), "lumitrove://x");
       }},
      {"focus", [](AtkObject* entry) { atk_component_grab_focus(ATK_COMPONENT(entry)); }},
  };
  for (const auto& [what, ask] : questions) {
    SCOPED_TRACE(what);
    TextEditingController text;
    AccessibleWindow window(
        [&](BuildContext&) -> WidgetRef { return TextField{.controller = &text}; });
    const std::vector<AtkObject*> entries = window.Entries();
    ASSERT_EQ(entries.size(), 1u);
    window.view().SetRoot(
        App{.home = [](BuildContext&) -> WidgetRef { return Text{.text = "next screen"}; }});
    window.view().host().BuildAndLayout();
    ask(entries[0]);
    EXPECT_EQ(text.text(), "");
    EXPECT_EQ(window.view().host().text_input_client(), nullptr);
  }
}

// An edit counts the characters of the text the field holds when it comes, which may be newer
// than what the accessible showed: it never cuts a character in two.
TEST_F(ViewTest, AnEntryIsEditedInTheTextItHoldsNow) {
  TextEditingController text;
  text.set_text("abc");
  AccessibleWindow window(
      [&](BuildContext&) -> WidgetRef { return TextField{.controller = &text}; });
  const std::vector<AtkObject*> entries = window.Entries();
  ASSERT_EQ(entries.size(), 1u);
  text.set_text("ёжик");
  atk_editable_text_delete_text(ATK_EDITABLE_TEXT(entries[0]), 1, 2);
  EXPECT_EQ(text.text(), "ёик");
}

// A field that can be read but not changed is told as such, and takes no text either.
TEST_F(ViewTest, AReadOnlyEntryIsToldAsReadOnly) {
  TextEditingController editable, read_only;
  read_only.set_text("10.8.0.2/32");
  AccessibleWindow window([&](BuildContext&) -> WidgetRef {
    return Column{.children = {TextField{.controller = &editable},
                               TextField{.controller = &read_only, .read_only = true}}};
  });
  const std::vector<AtkObject*> entries = window.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(Holds(entries[0], ATK_STATE_EDITABLE));
  EXPECT_FALSE(Holds(entries[0], ATK_STATE_READ_ONLY));
  EXPECT_FALSE(Holds(entries[1], ATK_STATE_EDITABLE));
  EXPECT_TRUE(Holds(entries[1], ATK_STATE_READ_ONLY));
  atk_editable_text_set_text_contents(ATK_EDITABLE_TEXT(entries[1]), "0.0.0.0/0");
  atk_editable_text_delete_text(ATK_EDITABLE_TEXT(entries[1]), 0, -1);
  EXPECT_EQ(read_only.text(), "10.8.0.2/32");
}

}  // namespace
}  // namespace lumitrove::ui
