/*
 * Builds the success and error notices and the theme that styles snack bars in general. A notice
 * sets its own padding, and its own radius and border only for an error. Its icon colour is
 * settled later, when the content is built and a context is at hand.
 */
#include "app/design/app_notifications.h"

#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

// The row inside a notice; it reads the theme's primary colour where it is shown.
struct NotificationContent {
  std::string message;
  bool error = false;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const {
    // The theme is looked up only for a success; an error keeps its fixed colour under any accent.
    const ui::Color icon_color =
        error ? kNotificationErrorColor : ui::Theme::Of(context).color_scheme.primary;
    // Start alignment keeps the icon at the top when a long message wraps in the width left to it.
    return ui::Row{
        .children = {ui::Icon{.icon = error ? ui::icons::kError : ui::icons::kCheckCircle,
                              .size = 18,
                              .color = icon_color},
                     ui::SizedBox{.width = 8}, ui::Expanded{.child = ui::Text{.text = message}}},
        .cross_axis_alignment = ui::CrossAxisAlignment::kStart};
  }
};

}  // namespace

ui::SnackBar AppNotificationSnackBar(const std::string& message, bool error) {
  ui::SnackBar bar{.content = NotificationContent{.message = message,
                                                  .error = error,
                                                  .key = ui::Key("app-notification-content")},
                   .padding = ui::EdgeInsets{12, 10, 12, 10}};
  // For a success both fields stay empty; an error swaps the accent border for one in its own
  // colour, at the same 0.42 opacity.
  if (error) {
    bar.radius = 15;
    bar.border = ui::BorderSide{kNotificationErrorColor.WithOpacity(0.42), 1};
  }
  return bar;
}

ui::SnackBarTheme AppNotificationTheme(ui::Color accent, ui::Color background,
                                       ui::Color text_color) {
  ui::SnackBarTheme theme;
  theme.background = background;
  theme.content_style.color = text_color;
  theme.content_style.size = 12.5;
  theme.content_style.weight = 700;
  theme.content_style.height = 1.3;
  theme.content_style.family = "Roboto";
  theme.radius = 15;
  theme.border = ui::BorderSide{accent.WithOpacity(0.42), 1};
  theme.margin = ui::EdgeInsets{16, 8, 16, 12};
  theme.elevation = 12;
  return theme;
}

}  // namespace lumitrove::app
