// Draws every registered screen state into a PNG under the output directory.
//   lumitrove-render-screens [--out DIR] [--only PREFIX] [--list]

#include <cstdio>
#include <cstring>
#include <string>

#include "ui/toolkit/testing/screen_registry.h"

int main(int argc, char** argv) {
  std::string out = LUMITROVE_SCREENS_DIR;
  std::string only;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--list") {
      list = true;
    } else {
      std::fprintf(stderr, "usage: %s [--out DIR] [--only PREFIX] [--list]\n", argv[0]);
      return 2;
    }
  }
  using lumitrove::ui::testing::ScreenRegistry;
  int failures = 0, rendered = 0;
  for (const auto& state : ScreenRegistry::Instance().states()) {
    if (!only.empty() && state.name.rfind(only, 0) != 0) continue;
    if (list) {
      std::printf("%s\n", state.name.c_str());
      continue;
    }
    auto status = lumitrove::ui::testing::RenderScreenState(state, out);
    if (!status.ok()) {
      std::fprintf(stderr, "%s: %s\n", state.name.c_str(), status.error().text().c_str());
      ++failures;
      continue;
    }
    ++rendered;
  }
  if (!list) std::printf("%d screen states written to %s\n", rendered, out.c_str());
  return failures == 0 ? 0 : 1;
}
