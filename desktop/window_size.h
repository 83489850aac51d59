#pragma once

// The window's sizes on the screen it is on. The design's minimum and default sizes are kept
// where the screen's work area holds them; on a smaller work area (a low screen at double scale)
// they shrink to it, so that the whole window, its bottom bar included, stays on the screen and
// can still be made smaller. The pages scroll, so a lower window loses nothing.

#include <gtk/gtk.h>

namespace lumitrove::desktop {

struct WindowSizes {
  int min_width = 0;
  int min_height = 0;
  int default_width = 0;
  int default_height = 0;
};

// For a work area of that size, in the toolkit's (logical) pixels.
WindowSizes FitWindowSizes(int workarea_width, int workarea_height);

// Sets the window's default size and minimum size for the monitor it is on (the primary one
// before it is shown), and again whenever it moves to another monitor.
void KeepWindowOnItsMonitor(GtkWindow* window);

}  // namespace lumitrove::desktop
