// The application's home tab headless through the toolkit, as the shell shows it with a library
// of 50 locations (a subscription), on an in-process native side that answers at once:
// - first frame: from the start of main (fonts and images loaded, the tree built) to the first
//   painted frame that lists all 50 locations;
// - frame times (median and 95th percentile) while the power control animates (a connection
//   being prepared: its spinner turns, and the ring pulses with every press) and while the
//   location list scrolls, one frame per 16.7 ms of virtual time;
// - the resident memory of the process;
// - the CPU time the process spent up to the first frame (steadier than wall time on a busy
//   machine) and the image files the first frame decoded (full images and reduced levels).
// The goals are printed beside the figures, and one "result" line with every figure for
// bench/app_frames.sh, which runs the themes against each other.
//   app_frames_bench [frames] [accent theme, by its stored name; the default theme otherwise]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/accent_theme.h"
#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/toolkit_themes.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/home/power_control.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/scripted_home_side.h"
#include "bench/process_status.h"
#include "ui/async/testing/virtual_scheduler.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/tree_host.h"

namespace app = lumitrove::app;
namespace ui = lumitrove::ui;

namespace {

using lumitrove::bench::StatusKb;

using Clock = std::chrono::steady_clock;
constexpr int kLocations = 50;
constexpr ui::Size kWindow{460, 900};
constexpr auto kFrame = std::chrono::microseconds(16667);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User and system time of the process so far.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The first frame's decodes: files in all, and how many of them full images (not levels).
struct Decodes {
  size_t files = 0, full = 0;
};
Decodes DecodesSoFar() {
  Decodes d;
  for (const std::string& file : ui::ImageCache::Instance().decoded_files()) {
    ++d.files;
    d.full += file.find("/reduced/") == std::string::npos;
  }
  return d;
}

struct Percentiles {
  double median, p95;
};
Percentiles Of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[static_cast<size_t>(times.size() * 0.95)]};
}

// Finds the first render object under `root` whose element's widget matches.
ui::Element* Find(ui::Element& root, const std::function<bool(const ui::Element&)>& match) {
  if (match(root)) return &root;
  ui::Element* found = nullptr;
  root.VisitChildren([&](ui::Element& child) {
    if (!found) found = Find(child, match);
  });
  return found;
}

class Bench {
 public:
  Bench(Clock::time_point started, app::AppAccentTheme theme) : started_(started), theme_(theme) {
    app::ClientLibrary library;
    for (int i = 0; i < kLocations; ++i) {
      const std::string id = "loc-" + std::to_string(i);
      app::AwgClientProfile profile = app::testing::Profile(id);
      profile.source = app::AwgProfileSource::kSubscription;
      library.profiles.push_back(profile);
      native_.catalogue.push_back(app::testing::Location(id));
    }
    library.selected_profile_id = "loc-0";
    library.awg2_session = app::Awg2DeviceSession{.device_token = "token",
                                                  .device_id = "device-1",
                                                  .subscription_id = "sub-1",
                                                  .status = "active"};
    registry_->SetLibrary(library);
    host_.SetViewport(kWindow, 1);
  }

  // Builds the shell and draws until the list holds every location.
  double FirstFrame() {
    const app::AppToolkitThemes& themes = app::ToolkitThemesFor(theme_);
    host_.SetRoot(app::AppThemeScope{
        .theme = theme_,
        .child = ui::App{.home = [this](ui::BuildContext&) -> ui::WidgetRef {
                           return app::ClientRuntimeScope{
                               .registry = registry_,
                               .library_revision = 1,
                               .child = app::LumitroveShell{
                                   .session = {},
                                   .home =
                                       app::HomeScreen{.native = &native_, .library_revision = 1}}};
                         },
                         .theme = themes.light,
                         .dark_theme = themes.dark,
                         .theme_mode = themes.mode}});
    for (int i = 0; i < 50; ++i) {
      Frame();
      if (Rows() == kLocations) return Ms(Clock::now() - started_);
    }
    std::fprintf(stderr, "the list never showed %d locations (%d)\n", kLocations, Rows());
    std::exit(1);
  }

  // The power control while a connection is being prepared, pressed every 40 frames.
  Percentiles RingFrames(int frames) {
    native_.status_reply.stage = app::VpnConnectionStage::kPreparing;
    native_.status_reply.detail = "Готовим защищенный канал";
    for (int i = 0; i < 90; ++i) Frame();  // the next status read shows the stage
    const ui::Offset control = CenterOf(
        [](const ui::Element& e) { return e.widget()->key() == ui::Key(app::kPowerControlKey); });
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
      if (i % 40 == 0) Pointer(ui::PointerEvent::Type::kDown, control);
      if (i % 40 == 10) Pointer(ui::PointerEvent::Type::kCancel, control);
      times.push_back(Frame());
    }
    native_.status_reply = app::VpnConnectionSnapshot::Disconnected();
    for (int i = 0; i < 90; ++i) Frame();
    return Of(times);
  }

  // The list scrolled down and back up, 40 logical pixels a frame.
  Percentiles ScrollFrames(int frames) {
    const ui::Offset list{kWindow.width / 2, kWindow.height * 0.6};
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
      const double dy = (i / 60) % 2 == 0 ? 40 : -40;
      host_.DispatchPointer(ui::PointerEvent{.type = ui::PointerEvent::Type::kScroll,
                                             .pointer = 0,
                                             .position = list,
                                             .scroll_delta = {0, dy}});
      times.push_back(Frame());
    }
    return Of(times);
  }

 private:
  // One frame: the virtual clock moves on (timers and answers run), then the frame is drawn.
  double Frame() {
    now_ += kFrame;
    scheduler_.Advance(kFrame);
    const Clock::time_point start = Clock::now();
    host_.DrawFrame(now_);
    const double ms = Ms(Clock::now() - start);
    scheduler_.RunQueued();
    return ms;
  }

  void Pointer(ui::PointerEvent::Type type, ui::Offset at) {
    host_.DispatchPointer(ui::PointerEvent{.type = type, .pointer = 1, .position = at});
  }

  int Rows() {
    int rows = 0;
    if (ui::Element* root = host_.root_element()) {
      Find(*root, [&rows](const ui::Element& e) {
        rows += e.widget().As<app::LocationRow>() != nullptr;
        return false;
      });
    }
    return rows;
  }

  ui::Offset CenterOf(const std::function<bool(const ui::Element&)>& match) {
    ui::Element* e = Find(*host_.root_element(), match);
    if (!e || !e->render_object()) {
      std::fprintf(stderr, "the power control is not on screen\n");
      std::exit(1);
    }
    return e->render_object()->GlobalRect().center();
  }

  Clock::time_point started_;
  app::AppAccentTheme theme_;
  ui::testing::VirtualScheduler scheduler_;
  ui::ScopedScheduler use_scheduler_{scheduler_};
  std::shared_ptr<app::ClientRuntimeRegistry> registry_ =
      std::make_shared<app::ClientRuntimeRegistry>();
  app::testing::ScriptedHomeSide native_;
  ui::TreeHost host_;
  ui::Duration now_{};
};

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point started = Clock::now();
  const int frames = argc > 1 ? std::max(40, std::atoi(argv[1])) : 600;
  ui::SetAssetDirectory(LUMITROVE_BENCH_ASSET_DIR);
  if (!app::LoadFontMapping(LUMITROVE_BENCH_ASSET_DIR)) {
    std::fprintf(stderr, "no fonts under %s\n", LUMITROVE_BENCH_ASSET_DIR);
    return 1;
  }
  const app::AppAccentTheme theme =
      app::AccentThemeFromName(argc > 2 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  Bench bench(started, theme);
  const double first = bench.FirstFrame();
  const double first_cpu = CpuMs();
  const Decodes decodes = DecodesSoFar();
  const Percentiles ring = bench.RingFrames(frames);
  const Percentiles scroll = bench.ScrollFrames(frames);
  const long rss = StatusKb("VmRSS:");
  const long peak = StatusKb("VmHWM:");

  std::printf(
      "home tab, %d locations, theme %s, %.0f x %.0f logical px, scale 1, %d frames a scene\n",
      kLocations, std::string(app::AccentThemeName(theme)).c_str(), kWindow.width, kWindow.height,
      frames);
  std::printf("%-36s %10s %10s %10s\n", "figure", "value", "goal", "");
  std::printf("%-36s %8.1f ms %8s ms %10s\n", "first frame from start", first, "< 300",
              first < 300 ? "met" : "MISSED");
  std::printf("%-36s %8.1f ms\n", "CPU time to the first frame", first_cpu);
  std::printf("%-36s %8zu    (%zu full images)\n", "image files the first frame decoded",
              decodes.files, decodes.full);
  for (const auto& [name, p] :
       {std::pair{"power control animating", ring}, std::pair{"location list scrolling", scroll}}) {
    std::printf("%-36s %8.2f ms %8s    %10s\n", (std::string(name) + ", median").c_str(), p.median,
                "", "");
    std::printf("%-36s %8.2f ms %8s ms %10s\n", (std::string(name) + ", p95").c_str(), p.p95, "< 8",
                p.p95 < 8 ? "met" : "MISSED");
  }
  std::printf("%-36s %8.1f MB %8s MB %10s\n", "resident memory now", rss / 1024.0, "< 60",
              rss < 60 * 1024 ? "met" : "MISSED");
  std::printf("%-36s %8.1f MB\n", "resident memory peak", peak / 1024.0);
  std::printf("%-36s %8.1f MB\n", "image cache",
              ui::ImageCache::Instance().size_bytes() / 1048576.0);
  std::printf(
      "result theme=%s first_ms=%.1f first_cpu_ms=%.1f ring_p95_ms=%.2f scroll_p95_ms=%.2f "
      "rss_mb=%.1f decodes=%zu full_decodes=%zu\n",
      std::string(app::AccentThemeName(theme)).c_str(), first, first_cpu, ring.p95, scroll.p95,
      rss / 1024.0, decodes.files, decodes.full);
  return 0;
}
