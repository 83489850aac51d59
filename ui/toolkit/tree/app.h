#pragma once

// The application object: media data from the window, the theme (animated when it changes),
// the frame the application puts around every screen, the messenger and the navigator.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::ui {

enum class ThemeMode { kLight, kDark };

struct App {
  std::function<WidgetRef(BuildContext&)> home{};
  ThemeData theme{};
  std::optional<ThemeData> dark_theme{};
  ThemeMode theme_mode = ThemeMode::kLight;
  Duration theme_animation = std::chrono::milliseconds(200);
  // Wraps the messenger and navigator (every screen): the application's frame.
  std::function<WidgetRef(BuildContext&, WidgetRef)> builder{};
  std::string title{};
  Key messenger_key{};
  Key navigator_key{};
  Key key{};
  WidgetRef Build(BuildContext& context) const;
};

}  // namespace lumitrove::ui
