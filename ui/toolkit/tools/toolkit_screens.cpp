// The toolkit's own states for the rendering tool: its controls in the default theme.

#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {
namespace {

// Each call builds a fresh App from the same fixed content, and both registrations below use it,
// so an edit here changes the normal and the double-scale state alike.
WidgetRef Gallery() {
  ThemeData theme;
  // The text field below names no fill, border or radius of its own. These values travel in the
  // theme that App hands down to everything under it.
  theme.input.fill = Color(0xFF151A22);
  // Colours are written alpha first, so 0x33 is 51 of 255, a white at 20 percent over the dark
  // fill.
  theme.input.border = Color(0x33FFFFFF);
  theme.input.radius = 18;
  // The home builder captures nothing and runs later with its own context. The local theme is
  // handed over by value in the theme field, so neither depends on this function's frame.
  return App{
      .home = [](BuildContext&) -> WidgetRef {
        return Container{
            .child =
                ListView{.children =
                             {Text{.text = "Lumitrove", .style = {.size = 24.5, .weight = 900}},
                              Text{.text = "Нажмите кнопку, чтобы включить.",
                                   .style = {.color = Color(0xFF9AA4AE), .size = 14}},
                              Row{.children = {Icon{.icon = icons::kPowerSettingsNew, .size = 32},
                                               Icon{.icon = icons::kRefresh, .size = 32},
                                               Icon{.icon = icons::kSettings, .size = 32}},
                                  .spacing = 12},
                              Container{.height = 80,
                                        .decoration = BoxDecoration{.gradient = Gradient::Linear(
                                                                        Alignment::TopLeft(), Alignment::BottomRight(), {Color(0xFF087F75), Color(0xFF4C79FF), Color(0xFF7657DC)}),
                                                                    .border_radius = BorderRadius::Circular(
                                                                        18),
                                                                    .shadows = {{.color =
                                                                                     Color(
                                                                                         0x66000000),
                                                                                 .offset = {0, 10},
                                                                                 .blur_radius = 24}}}},
                              TextField{.decoration = {.label = "Ссылка подписки",
                                                       .prefix_icon = icons::kLink}}},
                         .padding = EdgeInsets::All(23),
                         .spacing = 14},
            .color = Color(0xFF090D12)};
      },
      .theme = theme};
}

// The function itself is passed, not a widget it has built.
LUMITROVE_SCREEN_STATE({.name = "toolkit/gallery", .build = Gallery});
// Same content at two device pixels per logical one, so a 32 icon spans 64 device pixels while the
// layout numbers stay as they are.
LUMITROVE_SCREEN_STATE({.name = "toolkit/gallery-hidpi", .build = Gallery, .device_scale = 2});

}  // namespace
}  // namespace lumitrove::ui
