#pragma once

// The semantics tree handed to ATK, GTK 3's accessibility (which at-spi2-atk carries to
// AT-SPI): the view's drawing area gets an accessible whose children are one AtkObject per
// semantics node, with role, name, description, states, extents on the screen, the tap as an
// action, text, and a field's editable text. After a frame the tree is refreshed from the
// main loop, and changes are told as ATK tells them (children added and removed, names,
// states, text, the focus); a live region's new text is announced as inserted text.
//
// Nothing is built until an assistive technology has asked for the drawing area's accessible.

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/toolkit/semantics/semantics_tree.h"
#include "ui/toolkit/tree/tree_host.h"

typedef struct _AtkObject AtkObject;
typedef struct _GtkWidget GtkWidget;

namespace lumitrove::ui {

// A GtkDrawingArea whose accessible shows the semantics tree of the AccessibleTree attached
// to it (a floating reference, like every new widget).
GtkWidget* NewAccessibleDrawingArea();

class AccessibleTree {
 public:
  // Attaches to `area` (made by NewAccessibleDrawingArea), showing the tree of `host`.
  AccessibleTree(GtkWidget* area, TreeHost& host);
  ~AccessibleTree();
  AccessibleTree(const AccessibleTree&) = delete;
  AccessibleTree& operator=(const AccessibleTree&) = delete;

  // Refreshes from the main loop soon (at most ten times a second).
  void ScheduleUpdate();
  // Refreshes now.
  void Update();
  // Whether an assistive technology has asked for the accessible.
  bool active() const { return root_ != nullptr; }

  // The accessibles' side.
  struct Node;
  void Created(AtkObject* root);
  const std::vector<AtkObject*>& top() const { return top_; }
  GtkWidget* area() const { return area_; }
  // Runs the tap of the node `id` from the main loop, if it still has one then.
  void Activate(const SemanticsId& id);
  // Focus and Edit refresh the tree first, which may free the accessible that asked: they take
  // the id as a copy of their own.
  void Focus(SemanticsId id);
  // Replaces the characters [start, end) of the entry `id` with `text`, as typing would; the
  // characters are counted in the text as it is now (-1, or past the end: the end).
  void Edit(SemanticsId id, int start, int end, std::string text);

 private:
  void Reconcile(AtkObject* parent, std::vector<AtkObject*>& objects,
                 const std::vector<SemanticsNode>& nodes);
  const SemanticsNode* Current(const SemanticsId& id);

  GtkWidget* area_;
  TreeHost& host_;
  AtkObject* root_ = nullptr;
  std::vector<AtkObject*> top_{};
  std::vector<SemanticsNode> nodes_{};
  unsigned idle_ = 0;
  // When the tree was last refreshed (monotonic microseconds).
  int64_t updated_at_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumitrove::ui
