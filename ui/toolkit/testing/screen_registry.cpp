/*
 * Keeps the process-wide list of screen states and after-draw checks, and renders one state to
 * disk. Rendering validates the name, builds the widget, drives it, pumps frames, writes the files
 * and then runs the checks, stopping at the first error. The checks are read from the shared
 * registry while rendering, so one has to be added before the states it should judge are drawn.
 */
#include "ui/toolkit/testing/screen_registry.h"

#include <chrono>
#include <filesystem>

namespace lumitrove::ui::testing {

// Built on first use, so static initialisers in other translation units can register whatever
// order they run in.
ScreenRegistry& ScreenRegistry::Instance() {
  static ScreenRegistry registry;
  return registry;
}

bool ScreenRegistry::Add(ScreenState state) {
  states_.push_back(std::move(state));
  return true;
}

bool ScreenRegistry::AddCheck(AfterDrawCheck check) {
  checks_.push_back(std::move(check));
  return true;
}

bool IsValidScreenName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  while (start < name.size()) {
    // The last part has no slash after it; the min turns npos into the string's end.
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    // "a//b" fails here on its empty middle part, and refusing ".." keeps the output below the
    // directory.
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

base::Status RenderScreenState(const ScreenState& state, const std::string& directory,
                               bool picture_set) {
  if (!IsValidScreenName(state.name)) return base::Error("screen state: bad name: " + state.name);
  WidgetTester tester(state.size, state.device_scale);
  tester.PumpWidget(state.build());
  if (state.drive) state.drive(tester);
  if (state.animates) {
    // 25 frames of 16 ms draw the state 400 ms after the build and drive, the same on each run.
    for (int frame = 0; frame < 25; ++frame) tester.Pump(std::chrono::milliseconds(16));
  } else {
    tester.PumpAndSettle();
  }
  const std::filesystem::path out = std::filesystem::path(directory) / (state.name + ".png");
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  if (ec) return base::Error("screen state: cannot create " + out.parent_path().string());
  // WritePictureSet adds its own suffixes, so it takes the path without ".png".
  base::Status written =
      picture_set ? tester.WritePictureSet((std::filesystem::path(directory) / state.name).string())
                  : tester.WritePng(out.string());
  if (!written.ok()) return written;
  for (const AfterDrawCheck& check : ScreenRegistry::Instance().checks()) {
    base::Status checked = check(tester);
    if (!checked.ok()) return checked;
  }
  return base::Ok();
}

}  // namespace lumitrove::ui::testing
