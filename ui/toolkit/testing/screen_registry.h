#pragma once

// Screen states that the rendering tool draws to PNGs, so each screen can be looked at. A
// library of screens registers its states with LUMITROVE_SCREEN_STATE and is linked into the
// tool with lumitrove_register_screens(<library>) in CMake.

#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui::testing {

struct ScreenState {
  // A path below the output directory without the ".png": letters, digits, '.', '_', '-'
  // and '/' between parts.
  std::string name;
  // States of one group share costly set-up (the images of a theme); the renderer's shards
  // draw whole groups, so each sets it up once.
  std::string group{};
  std::function<WidgetRef()> build;
  Size size = {520, 860};
  double device_scale = 1;
  // Taps, typing or time to reach the state after the first frame; may be empty.
  std::function<void(WidgetTester&)> drive = {};
  // The state keeps animating (a spinner) or a timer of its keeps firing (a poll): it is drawn
  // after a fixed time instead of once it settles, which it never would.
  bool animates = false;
};

// Looks at a state once it is drawn, before its picture is written; an error fails the state
// (glyphs its fonts lack, images that did not load).
using AfterDrawCheck = std::function<base::Status(WidgetTester& tester)>;

class ScreenRegistry {
 public:
  static ScreenRegistry& Instance();
  // Both return true so that they can initialise a static.
  bool Add(ScreenState state);
  bool AddCheck(AfterDrawCheck check);
  const std::vector<ScreenState>& states() const { return states_; }
  const std::vector<AfterDrawCheck>& checks() const { return checks_; }

 private:
  std::vector<ScreenState> states_;
  std::vector<AfterDrawCheck> checks_;
};

// Whether `name` is a safe relative output path for a state.
bool IsValidScreenName(const std::string& name);

// Draws one state, runs the registered checks on it and writes it to `directory`/<name>.png,
// with `picture_set` also what the contrast check reads beside it (WidgetTester::WritePictureSet).
// A state that fails a check is still written, so that it can be looked at.
base::Status RenderScreenState(const ScreenState& state, const std::string& directory,
                               bool picture_set = false);

}  // namespace lumitrove::ui::testing

#define LUMITROVE_SCREEN_STATE_CONCAT2(a, b) a##b
#define LUMITROVE_SCREEN_STATE_CONCAT(a, b) LUMITROVE_SCREEN_STATE_CONCAT2(a, b)
// LUMITROVE_SCREEN_STATE({.name = "home/disconnected", .build = [] { return ...; }});
#define LUMITROVE_SCREEN_STATE(...)                                                          \
  [[maybe_unused]] static const bool LUMITROVE_SCREEN_STATE_CONCAT(kScreenState, __LINE__) = \
      ::lumitrove::ui::testing::ScreenRegistry::Instance().Add(__VA_ARGS__)
