/*
 * Fits a window's default and minimum size to the work area of its monitor. KeepWindowOnItsMonitor
 * sets both once and remembers the monitor on the window; from then on each configure event
 * compares the current monitor with the remembered one, and only a change recomputes the minimum.
 * The default size is not set again after a move.
 */
#include "desktop/window_size.h"

#include <algorithm>
#include <optional>

#include "desktop/application.h"

namespace lumitrove::desktop {
namespace {

// Room left for a window manager's title bar and frame, which the work area does not leave out.
constexpr int kFrameAllowance = 48;
constexpr char kMonitorKey[] = "lumitrove-sized-for-monitor";

// Before the window has a GdkWindow there is no position to look up, so the primary monitor is
// taken, or monitor 0 where the display names no primary. The result can be null, which SizesFor
// turns into nullopt.
GdkMonitor* MonitorOf(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window))) {
    return gdk_display_get_monitor_at_window(display, shown);
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  return primary != nullptr ? primary : gdk_display_get_monitor(display, 0);
}

void SetMinimumSize(GtkWindow* window, const WindowSizes& sizes) {
  GdkGeometry geometry{};
  geometry.min_width = sizes.min_width;
  geometry.min_height = sizes.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

std::optional<WindowSizes> SizesFor(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return FitWindowSizes(area.width, area.height);
}

gboolean OnConfigure(GtkWidget* widget, GdkEvent*, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  GdkMonitor* monitor = MonitorOf(window);
  if (monitor != g_object_get_data(G_OBJECT(window), kMonitorKey)) {
    g_object_set_data(G_OBJECT(window), kMonitorKey, monitor);
    if (auto sizes = SizesFor(monitor)) SetMinimumSize(window, *sizes);
  }
  // FALSE lets the other configure-event handlers run, GTK's own included.
  return FALSE;
}

}  // namespace

WindowSizes FitWindowSizes(int workarea_width, int workarea_height) {
  // A work area that reads as nothing (no monitor information) leaves the design's sizes.
  const int width = workarea_width > 0 ? workarea_width - kFrameAllowance : kDefaultWidth;
  const int height = workarea_height > 0 ? workarea_height - kFrameAllowance : kDefaultHeight;
  // A work area of 800x500 leaves 752x452: the widths 400 and 520 stay, while the heights 650 and
  // 860 both become 452. A height of 40 leaves -8, which is raised to 1.
  const auto fit = [](int wanted, int room) { return std::max(1, std::min(wanted, room)); };
  return {.min_width = fit(kMinimumWidth, width),
          .min_height = fit(kMinimumHeight, height),
          .default_width = fit(kDefaultWidth, width),
          .default_height = fit(kDefaultHeight, height)};
}

void KeepWindowOnItsMonitor(GtkWindow* window) {
  GdkMonitor* monitor = MonitorOf(window);
  const WindowSizes sizes =
      SizesFor(monitor).value_or(WindowSizes{.min_width = kMinimumWidth,
                                             .min_height = kMinimumHeight,
                                             .default_width = kDefaultWidth,
                                             .default_height = kDefaultHeight});
  // Stored before the handler is connected, so a first configure event on this monitor changes
  // nothing.
  g_object_set_data(G_OBJECT(window), kMonitorKey, monitor);
  gtk_window_set_default_size(window, sizes.default_width, sizes.default_height);
  SetMinimumSize(window, sizes);
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), nullptr);
}

}  // namespace lumitrove::desktop
