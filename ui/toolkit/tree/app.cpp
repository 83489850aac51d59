/*
 * Wraps an app's home in its surroundings: media data read from the host outermost, then the
 * animated theme, then the optional builder's frame around the messenger and navigator.
 */
#include "ui/toolkit/tree/app.h"

#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::ui {

WidgetRef App::Build(BuildContext& context) const {
  TreeHost* host = context.host();
  MediaData media;
  media.size = host->viewport_size();
  media.device_scale = host->device_scale();
  // The dark theme needs both the mode and a supplied theme; kDark without one falls back to the
  // ordinary theme.
  const ThemeData& chosen = theme_mode == ThemeMode::kDark && dark_theme ? *dark_theme : theme;
  WidgetRef content =
      Messenger{.child = Navigator{.home = home, .key = navigator_key}, .key = messenger_key};
  if (builder) {
    auto frame = builder;
    WidgetRef inner = content;
    // The frame is built below the theme and media, so it can read both.
    struct Frame {
      std::function<WidgetRef(BuildContext&, WidgetRef)> builder;
      WidgetRef child;
      WidgetRef Build(BuildContext& c) const { return builder(c, child); }
    };
    // Wrapping delays the builder call until Frame is built with its own context.
    content = Frame{frame, inner};
  }
  return MediaQuery{
      .data = media,
      .child = AnimatedTheme{.data = chosen, .child = content, .duration = theme_animation}};
}

}  // namespace lumitrove::ui
