/*
 * Walks the element tree and turns the widgets that mean something to assistive technologies into
 * a tree of SemanticsNode values. TreeBuilder goes down depth first and hands a Scope along by
 * value, so what a widget sets there holds for its own subtree only. A control starts a node, its
 * subtree is walked to gather texts, focus and tap into it, and the node is finished last, when
 * its children are known. VisitShownChildren decides for each step which children count as shown.
 * The nodes keep pointers to live render objects and states, so a result is a snapshot to be
 * looked up again by id.
 */
#include "ui/toolkit/semantics/semantics_tree.h"

#include <algorithm>
#include <unordered_set>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/controls.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {
namespace {

// What the subtree being walked belongs to.
struct Scope {
  // The node the texts and the tap found below belong to; null where texts are nodes.
  SemanticsNode* owner = nullptr;
  // The message of the innermost tooltip no control below has taken yet.
  const std::string* tooltip = nullptr;
  // The rows of the innermost list, until one of them is reached.
  const std::unordered_set<const Widget*>* rows = nullptr;
  // Set for the subtree of a modal menu layer, where a Pressable becomes a menu item instead of a
  // button.
  bool in_menu = false;
};

// Decides two things: which nodes take a tooltip's message as their name, and which let a
// Pressable below them attach to them instead of making a node of its own.
bool TakesTap(SemanticsRole role) {
  return role == SemanticsRole::kButton || role == SemanticsRole::kToggle ||
         role == SemanticsRole::kRadio || role == SemanticsRole::kTab ||
         role == SemanticsRole::kMenuItem;
}

// The order settles widgets with several flags: a header that is also a button is a heading, and a
// tab that is also a button is a tab.
SemanticsRole RoleOf(const Semantics& s) {
  if (s.header) return SemanticsRole::kHeading;
  if (s.tab) return SemanticsRole::kTab;
  if (s.radio) return SemanticsRole::kRadio;
  if (s.button) return s.checked ? SemanticsRole::kToggle : SemanticsRole::kButton;
  return SemanticsRole::kPanel;
}

// The first node of `role` in `nodes`, depth first, or null.
const SemanticsNode* FirstOf(const std::vector<SemanticsNode>& nodes, SemanticsRole role) {
  // A node is tried before its children, and its whole subtree before its next sibling. The
  // pointer leads into `nodes` and holds only while that list is unchanged.
  for (const SemanticsNode& node : nodes) {
    if (node.role == role) return &node;
    if (const SemanticsNode* found = FirstOf(node.children, role)) return found;
  }
  return nullptr;
}

// A dialog is known by its title: its first heading, else the first text it shows.
std::string TitleOf(const std::vector<SemanticsNode>& nodes) {
  const SemanticsNode* title = FirstOf(nodes, SemanticsRole::kHeading);
  if (!title) title = FirstOf(nodes, SemanticsRole::kLabel);
  return title ? title->name : std::string();
}

// A family set on the span itself decides; otherwise the first child does, and the later children
// are not looked at. A span with neither is not an icon.
bool IsIcon(const TextSpan& span) {
  if (!span.style.family.empty()) return span.style.family == kIconFontFamily;
  return !span.children.empty() && IsIcon(span.children.front());
}

// Null when the element is not stateful or holds a state of another type, so callers test the
// result before use.
template <typename S>
S* StateOf(Element& e) {
  auto* stateful = dynamic_cast<StatefulElement*>(&e);
  return stateful ? dynamic_cast<S*>(stateful->state()) : nullptr;
}

// Joins the texts of one control with single spaces: "Wi-Fi" and then "5" give "Wi-Fi 5". Empty
// texts leave no stray space.
void AppendText(std::string& to, const std::string& text) {
  if (text.empty()) return;
  if (!to.empty()) to += ' ';
  to += text;
}

class TreeBuilder {
 public:
  // The root only supplies the children to start from and gets no node itself.
  std::vector<SemanticsNode> Build(Element& root) {
    std::vector<SemanticsNode> nodes;
    VisitShownChildren(root, [&](Element& child) { Visit(child, nodes, {}); });
    return nodes;
  }

 private:
  // Starts a node for `e` in `out`; null when `e` has nothing on the surface.
  static SemanticsNode* Start(Element& e, SemanticsRole role, std::vector<SemanticsNode>& out,
                              Scope& scope) {
    RenderObject* render = e.render_object();
    if (render == nullptr) return nullptr;
    // The returned pointer leads into `out` and is lost as soon as another node is added there, so
    // callers must be done with it before the next sibling starts.
    SemanticsNode& node = out.emplace_back();
    // The role is part of the id because several nodes can share one render object, such as a list
    // row and the button that fills it.
    node.id = {render, role};
    node.alive = render->liveness();
    node.role = role;
    node.rect = render->GlobalRect();
    // `scope` is the caller's copy, so clearing the tooltip here keeps controls further down from
    // taking the same message. A panel or list leaves it for a control inside.
    if (scope.tooltip && TakesTap(role)) {
      node.name = *scope.tooltip;
      scope.tooltip = nullptr;
    }
    return &node;
  }

  // Finishes a node whose subtree has been walked.
  static void Finish(SemanticsNode& node) {
    // A named panel with no nodes inside is just a piece of text. The id has to follow the role,
    // or a lookup by the new role would miss the node.
    if (node.role == SemanticsRole::kPanel && node.children.empty() && !node.name.empty()) {
      node.role = SemanticsRole::kLabel;
      node.id.role = node.role;
    }
    // An entry is left out so that what the user typed is not read out as the field's name.
    if (node.name.empty() && node.role != SemanticsRole::kEntry) node.name = node.text;
    if (node.role == SemanticsRole::kLabel && node.text.empty()) node.text = node.name;
    if (node.focus) node.focusable = node.enabled && node.focus->can_request_focus;
    node.focused = node.focus && node.focus->has_focus();
  }

  // Without a node the children go straight to `out` under the outer scope, so nothing below is
  // lost. With `owns_texts` false, as for lists and dialogs, the owner in the scope stays as it
  // was.
  void Owned(Element& e, SemanticsNode* node, std::vector<SemanticsNode>& out, Scope scope,
             bool owns_texts) {
    if (node == nullptr) {
      VisitShownChildren(e, [&](Element& c) { Visit(c, out, scope); });
      return;
    }
    if (owns_texts) scope.owner = node;
    // The node may move while its own children are added: children go to a list of its own.
    std::vector<SemanticsNode> children;
    VisitShownChildren(e, [&](Element& c) { Visit(c, children, scope); });
    node->children = std::move(children);
    // Has to follow the move of the children, since Finish looks at whether there are any.
    Finish(*node);
  }

  void Visit(Element& e, std::vector<SemanticsNode>& out, Scope scope) {
    const WidgetRef& w = e.widget();
    // Rows are recognized by the identity of their widget. The set is then dropped from the scope,
    // so nothing inside this row is taken for another row of the same list.
    if (scope.rows && scope.rows->contains(w.get())) {
      scope.rows = nullptr;
      SemanticsNode* row = Start(e, SemanticsRole::kListItem, out, scope);
      // The row holds the nodes of what it shows, its own widget's among them.
      if (row) {
        Scope inner = scope;
        // Without an owner, the texts in a row become label nodes of their own instead of flowing
        // into a control around the list.
        inner.owner = nullptr;
        std::vector<SemanticsNode> children;
        VisitAs(e, children, inner);
        row->children = std::move(children);
        Finish(*row);
        return;
      }
    }
    VisitAs(e, out, scope);
  }

  // The first matching widget type decides and returns. A widget of no listed type makes no node,
  // and its children are visited with the same scope.
  void VisitAs(Element& e, std::vector<SemanticsNode>& out, Scope scope) {
    const WidgetRef& w = e.widget();
    if (const Semantics* s = w.As<Semantics>()) {
      const SemanticsRole role = RoleOf(*s);
      SemanticsNode* node = Start(e, role, out, scope);
      if (node) {
        // Comes after Start, so an explicit label wins over a tooltip's message.
        if (!s->label.empty()) node->name = s->label;
        node->enabled = s->enabled;
        node->live = s->live_region;
        node->selected = s->selected;
        node->checked = s->checked;
      }
      // A panel without a label does not gather texts, so they can become nodes of their own; one
      // with a label does.
      Owned(e, node, out, scope, role != SemanticsRole::kPanel || !s->label.empty());
      return;
    }
    if (const Tooltip* t = w.As<Tooltip>()) {
      scope.tooltip = &t->message;
      VisitShownChildren(e, [&](Element& c) { Visit(c, out, scope); });
      return;
    }
    if (w.As<Pressable>()) {
      auto* state = StateOf<PressableState>(e);
      SemanticsNode* owner = scope.owner;
      // A Semantics button around a Pressable would otherwise give two nested buttons. Once the
      // owner has a focus it is taken, and a second Pressable below it gets its own node.
      if (state && owner && TakesTap(owner->role) && !owner->focus) {
        Attach(*owner, *state);
        VisitShownChildren(e, [&](Element& c) { Visit(c, out, scope); });
        return;
      }
      SemanticsNode* node =
          Start(e, scope.in_menu ? SemanticsRole::kMenuItem : SemanticsRole::kButton, out, scope);
      // Before Owned, because the Finish at its end reads the focus set here.
      if (node && state) Attach(*node, *state);
      Owned(e, node, out, scope, true);
      return;
    }
    if (const Switch* s = w.As<Switch>()) {
      SemanticsNode* node = Start(e, SemanticsRole::kToggle, out, scope);
      if (node) node->checked = s->value;
      Owned(e, node, out, scope, true);
      return;
    }
    if (const TextField* f = w.As<TextField>()) {
      SemanticsNode* node = Start(e, SemanticsRole::kEntry, out, scope);
      if (node) {
        // The label names the field and the hint stands in when there is none. In the same way an
        // error takes the place of the helper text as the description.
        node->name = f->decoration.label.empty() ? f->decoration.hint : f->decoration.label;
        node->description =
            f->decoration.error.empty() ? f->decoration.helper : f->decoration.error;
        node->enabled = f->enabled;
      }
      Owned(e, node, out, scope, true);
      return;
    }
    if (const EditableText* t = w.As<EditableText>()) {
      auto* state = StateOf<EditableTextState>(e);
      SemanticsNode* node = scope.owner;
      // The entry of a surrounding TextField is filled in, unless it already has an editor. An
      // EditableText on its own starts an entry here.
      if (!node || node->role != SemanticsRole::kEntry || node->editor) {
        node = Start(e, SemanticsRole::kEntry, out, scope);
        if (node) Owned(e, node, out, scope, true);
      }
      if (node && state) {
        node->editor = state;
        node->focus = &state->focus();
        node->enabled = node->enabled && t->enabled;
        node->read_only = t->read_only;
        node->text = state->controller().text();
        node->caret = state->controller().selection().extent;
        // Run again even when Owned has just finished the node, because the focus and text were
        // set only afterwards.
        Finish(*node);
      }
      return;
    }
    if (const RichText* r = w.As<RichText>()) {
      if (IsIcon(r->text)) return;
      const std::string text = r->text.PlainText();
      if (scope.owner) {
        // A field's label, hint and helper lines are its name and description already.
        if (scope.owner->role != SemanticsRole::kEntry) AppendText(scope.owner->text, text);
        return;
      }
      if (SemanticsNode* node = Start(e, SemanticsRole::kLabel, out, scope)) {
        node->name = node->text = text;
        Finish(*node);
      }
      return;
    }
    const CircularProgressIndicator* circle = w.As<CircularProgressIndicator>();
    const LinearProgressIndicator* bar = w.As<LinearProgressIndicator>();
    if (circle || bar) {
      const std::optional<double> value = circle ? circle->value : bar->value;
      SemanticsNode* node = scope.owner;
      // A panel that owns this place, such as a labelled Semantics, turns into the progress bar
      // itself and keeps its label as the name. Its id changes with the role.
      if (node && node->role == SemanticsRole::kPanel) {
        node->role = node->id.role = SemanticsRole::kProgressBar;
      } else {
        node = Start(e, SemanticsRole::kProgressBar, out, scope);
        // Start hands tooltips only to roles that take taps, so the message is used here by hand.
        if (node && scope.tooltip) node->name = *scope.tooltip;
      }
      if (node) {
        // An indicator without a value runs without a known end, which is told as busy.
        node->busy = !value;
        node->value = value;
        if (node != scope.owner) Finish(*node);
      }
      return;
    }
    if (const ListView* l = w.As<ListView>()) {
      SemanticsNode* node = Start(e, SemanticsRole::kList, out, scope);
      // Lives on this call's stack while the scope points to it, which is enough because the whole
      // list is walked before the call returns.
      std::unordered_set<const Widget*> rows;
      for (const WidgetRef& row : l->children) rows.insert(row.get());
      scope.rows = &rows;
      Owned(e, node, out, scope, false);
      return;
    }
    if (const NavigatorLayer* l = w.As<NavigatorLayer>(); l && l->modal) {
      SemanticsNode* node =
          Start(e, l->menu ? SemanticsRole::kMenu : SemanticsRole::kDialog, out, scope);
      // Starts a fresh scope, so no owner, tooltip or rows from outside the layer reach into the
      // dialog or menu.
      scope = {.in_menu = l->menu};
      Owned(e, node, out, scope, false);
      // Needs the finished children, so it can only come after Owned.
      if (node && node->role == SemanticsRole::kDialog && node->name.empty()) {
        node->name = TitleOf(node->children);
      }
      return;
    }
    VisitShownChildren(e, [&](Element& c) { Visit(c, out, scope); });
  }

  // The enabled flag only ever narrows: a Semantics that is disabled stays so whatever its
  // Pressable says. A disabled node gets no `activate`, and the callback refers to the state, so
  // it must not be called after the state is gone.
  static void Attach(SemanticsNode& node, PressableState& state) {
    node.focus = &state.focus();
    node.enabled = node.enabled && state.enabled();
    if (node.enabled) node.activate = [&state] { state.Activate(); };
  }
};

}  // namespace

void VisitShownChildren(Element& e, const std::function<void(Element&)>& visit) {
  const WidgetRef& w = e.widget();
  if (const Offstage* o = w.As<Offstage>(); o && o->offstage) return;
  if (const IndexedStack* stack = w.As<IndexedStack>()) {
    size_t index = 0;
    e.VisitChildren([&](Element& child) {
      if (index++ == stack->index) visit(child);
    });
    return;
  }
  std::vector<Element*> children;
  e.VisitChildren([&](Element& child) { children.push_back(&child); });
  // Starts at the last modal layer among the children, so what lies before it is left out. With a
  // page, a modal dialog and a non-modal layer, the walk covers the dialog and the layer after it;
  // without a modal layer it covers all three.
  size_t first = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const NavigatorLayer* layer = children[i]->widget().As<NavigatorLayer>();
    if (layer && layer->modal) first = i;
  }
  for (size_t i = first; i < children.size(); ++i) visit(*children[i]);
}

std::vector<SemanticsNode> BuildSemanticsTree(Element& root) { return TreeBuilder().Build(root); }

const SemanticsNode* FindSemanticsNode(const std::vector<SemanticsNode>& nodes,
                                       const SemanticsId& id) {
  for (const SemanticsNode& node : nodes) {
    // An equal id is not enough: the address of a freed render object can be used again by a new
    // one. The node counts only while the object it was built from still lives.
    if (node.id == id && !node.alive.expired()) return &node;
    if (const SemanticsNode* found = FindSemanticsNode(node.children, id)) return found;
  }
  return nullptr;
}

}  // namespace lumitrove::ui
