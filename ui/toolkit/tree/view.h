#pragma once

// The toolkit in a window: one GtkDrawingArea placed into a container it is given, drawn at the
// device scale on GTK's frame clock, with pointer, keyboard, input-method, clipboard, focus
// and window-state events passed to the tree. Images are decoded in the background from the
// first view on, so no frame waits for one.

#include <functional>
#include <memory>

#include "ui/toolkit/tree/tree_host.h"

typedef struct _GtkWidget GtkWidget;

namespace lumitrove::ui {

class ToolkitView {
 public:
  // Adds the drawing area to `container` (a GtkContainer) and shows it.
  explicit ToolkitView(GtkWidget* container);
  ~ToolkitView();
  ToolkitView(const ToolkitView&) = delete;
  ToolkitView& operator=(const ToolkitView&) = delete;

  void SetRoot(WidgetRef root);
  // Called once, after the first frame with a tree has been laid out and painted.
  void set_on_first_frame(std::function<void()> callback);
  TreeHost& host();
  GtkWidget* widget() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumitrove::ui
