#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/design/accent_theme.h"
#include "app/design/tactile_theme.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

// Where the shell's bottom navigation floats: `height` high, its lower edge `lift` above the
// window's bottom. The materials' reference layout has a taller bar that stands higher; whatever
// keeps clear of the bar takes its figures from here.
struct BottomNavPlacement {
  double height = 0;
  double lift = 0;
  // How far above the window's bottom the bar reaches.
  double top() const { return lift + height; }
};
BottomNavPlacement BottomNavPlacementFor(const std::optional<TactileTheme>& material);
BottomNavPlacement BottomNavPlacementFor(AppAccentTheme theme);

// One item of the bottom navigation: a plate and an indicator bar when selected, and a tappable
// icon over its label.
struct NavItem {
  ui::IconData icon;
  ui::IconData selected_icon;
  std::string label;
  bool selected = false;
  std::function<void()> on_tap{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The two-tab bottom navigation: "Главная" (0) and "Профиль" (1).
struct LumitroveBottomNav {
  int current_index = 0;
  std::function<void(int)> on_select{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The navigation the shell builds.
struct BottomNav : LumitroveBottomNav {};

// A theme of the picker: its swatch and label on a pill, with a check when selected.
struct AccentThemeChip {
  AppAccentTheme theme = kDefaultAccentTheme;
  bool selected = false;
  std::function<void()> on_tap{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The settings screen's theme picker: every theme as a chip, the current one selected; any
// chip, also the selected one, calls onSelect with its theme.
struct AccentThemePanel {
  AppAccentTheme theme = kDefaultAccentTheme;
  std::function<void(AppAccentTheme)> on_select{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
