#pragma once

#include <gtk/gtk.h>

namespace lumitrove::desktop {

// A plain title bar on an X11 desktop whose window manager is not GNOME Shell (its own
// decorations carry the title there); a header bar with a close button everywhere else:
// Wayland, GNOME Shell on X11, or no screen at all.
bool UseHeaderBar(GtkWindow* window);

}  // namespace lumitrove::desktop
