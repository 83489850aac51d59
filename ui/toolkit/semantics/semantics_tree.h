#pragma once

// What assistive technology is told about a tree: its controls and texts as a tree of nodes,
// each with a role, a name, a description, states, a place on the surface and what can be done
// with it. Built afresh from the element tree (only what the window shows, and nothing under a
// dialog's, sheet's or menu's barrier); a node keeps its identity from one build to the next
// while the render object it stands for lives.
//
// A node's name is its Semantics label, else the message of the tooltip around it, else the
// texts it shows; a dialog's is its title (its first heading, else its first text). Texts inside a
// control or a labelled Semantics belong to it and make no nodes of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/painting/geometry.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

class FocusNode;
class EditableTextState;

enum class SemanticsRole {
  kPanel,
  kButton,
  kToggle,
  kRadio,
  kTab,
  kEntry,
  kLabel,
  kHeading,
  kList,
  kListItem,
  kProgressBar,
  kDialog,
  kMenu,
  kMenuItem,
};

// Identifies a node across builds: the render object it stands for, while that lives.
struct SemanticsId {
  const RenderObject* render = nullptr;
  SemanticsRole role = SemanticsRole::kPanel;
  friend bool operator==(const SemanticsId&, const SemanticsId&) = default;
};

struct SemanticsNode {
  SemanticsId id{};
  std::weak_ptr<int> alive{};
  SemanticsRole role = SemanticsRole::kPanel;
  std::string name{};
  // Helper and error lines of a field.
  std::string description{};
  // An entry's typed text, or a label's text.
  std::string text{};
  // The caret of an entry, in bytes.
  int caret = 0;
  // In the tree's logical pixels.
  Rect rect{};
  bool enabled = true;
  bool focusable = false;
  bool focused = false;
  std::optional<bool> selected{};
  std::optional<bool> checked{};
  bool busy = false;
  bool live = false;
  // 0..1 for a progress bar that shows how far it is.
  std::optional<double> value{};
  // The tap of a control; empty when it has none or is inactive.
  std::function<void()> activate{};
  FocusNode* focus = nullptr;
  EditableTextState* editor = nullptr;
  // An entry whose text can be read and selected but not changed.
  bool read_only = false;
  std::vector<SemanticsNode> children{};
};

// The nodes of the tree under `root` (the root's own children; empty before the first build).
std::vector<SemanticsNode> BuildSemanticsTree(Element& root);

// The node with `id` in `nodes`, or null.
const SemanticsNode* FindSemanticsNode(const std::vector<SemanticsNode>& nodes,
                                       const SemanticsId& id);

// Calls `visit` with each child of `e` that the window shows: not an offstage subtree, only
// the shown child of an indexed stack, and of a navigator's layers none below the topmost
// modal one (a dialog, sheet or menu keeps what is under its barrier from the keyboard and
// from assistive technology).
void VisitShownChildren(Element& e, const std::function<void(Element&)>& visit);

}  // namespace lumitrove::ui
