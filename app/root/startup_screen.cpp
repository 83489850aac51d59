/*
 * Draws a spinner centred on the shared background, taking its colour from the context's palette
 * on each build so that it follows the theme.
 */
#include "app/root/startup_screen.h"

#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/progress.h"

namespace lumitrove::app {

ui::WidgetRef StartupScreen::Build(ui::BuildContext& context) const {
  return CyberBackground{
      .child = ui::Center{.child = ui::CircularProgressIndicator{
                              .size = 30, .stroke_width = 3, .color = PaletteOf(context).accent}}};
}

}  // namespace lumitrove::app
