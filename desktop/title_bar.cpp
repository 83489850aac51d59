// Apart from the rest, since the X11 headers define macros (Success, None, ...) that clash
// with ordinary names.

#include "desktop/title_bar.h"

#include <gdk/gdkx.h>

namespace lumitrove::desktop {

bool UseHeaderBar(GtkWindow* window) {
  GdkScreen* screen = gtk_window_get_screen(window);
  if (screen != nullptr && GDK_IS_X11_SCREEN(screen)) {
    return g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "GNOME Shell") == 0;
  }
  return true;
}

}  // namespace lumitrove::desktop
