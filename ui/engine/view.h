#pragma once

// The view: the GTK widget the host puts into its window. It paints its background colour,
// holds the engine, and once realised starts the application inside itself (queued, so the
// host has made its channels by then). It raises "first-frame" when the application reports
// that its first tree has been laid out and painted.
//
// Disposing the view (its window destroyed) ends the application's side of the engine's
// messenger: nothing reaches the application or the first-frame callback any more. The engine
// and its messenger stay until the view is finalised, so a host that keeps a reference on the
// view can release the channels it made on the messenger after the window has gone.
//
// When the application library cannot be loaded, the view shows a line saying so in its place
// and raises "first-frame" at once, so the window still appears and the host keeps answering.

#include <gtk/gtk.h>

#include "ui/engine/engine.h"
#include "ui/engine/project.h"

namespace lumitrove::ui {

inline constexpr char kFirstFrameSignal[] = "first-frame";
// Shown by the view in place of an application that could not be loaded.
inline constexpr char kAppMissingText[] =
    "Не удалось загрузить интерфейс приложения. Переустановите Lumitrove.";

// A new view (a floating reference, like every new GTK widget) on `project`.
GtkWidget* NewView(Project project);
// The view's engine; null once the view has been disposed.
Engine* ViewEngine(GtkWidget* view);
void SetViewBackgroundColor(GtkWidget* view, const GdkRGBA& color);

}  // namespace lumitrove::ui
