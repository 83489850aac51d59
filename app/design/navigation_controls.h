#pragma once

#include <functional>
#include <string>

#include "app/design/accent_theme.h"
#include "ui/toolkit/framework.h"
#include "ui/toolkit/text_widget.h"

namespace lumitrove::app {

// One item of the bottom navigation: a plate and an indicator bar when selected, and a tappable
// icon over its label.
struct NavItem {
  ui::IconData icon;
  ui::IconData selectedIcon;
  std::string label;
  bool selected = false;
  std::function<void()> onTap{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The two-tab bottom navigation: "Главная" (0) and "Профиль" (1).
struct LumitroveBottomNav {
  int currentIndex = 0;
  std::function<void(int)> onSelect{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
  // The bar's height; the material themes' reference layout has a taller one.
  static double Height(bool reference_layout) { return reference_layout ? 80 : 72; }
};

// The navigation the shell builds.
struct BottomNav : LumitroveBottomNav {};

// A theme of the picker: its swatch and label on a pill, with a check when selected.
struct AccentThemeChip {
  AppAccentTheme theme = kDefaultAccentTheme;
  bool selected = false;
  std::function<void()> onTap{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The settings screen's theme picker: every theme as a chip, the current one selected; any
// chip, also the selected one, calls onSelect with its theme.
struct AccentThemePanel {
  AppAccentTheme theme = kDefaultAccentTheme;
  std::function<void(AppAccentTheme)> onSelect{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
