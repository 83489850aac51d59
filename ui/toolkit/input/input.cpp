/*
 * Decides which widgets hear a pointer or a key. PointerRouter hit-tests a press once, keeps that
 * path for the pointer's later moves and release, and lets GestureArena settle rival gestures:
 * members join while the press is delivered, then the arena closes, and the release is delivered
 * before the sweep. With no press held, the same hit test feeds the hover events. FocusManager
 * holds at most one primary node; a key climbs from it through its ancestors' handlers, and Tab or
 * arrows left unhandled move the focus instead.
 */
#include "ui/toolkit/input/input.h"

#include <algorithm>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/semantics/semantics_tree.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {

void GestureArena::Add(int pointer, GestureArenaMember* member) {
  Entry& e = arenas_[pointer];
  if (std::find(e.members.begin(), e.members.end(), member) == e.members.end()) {
    e.members.push_back(member);
  }
}

void GestureArena::Close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.open = false;
  // A lone member wins on the press itself, without waiting for the release. The winner check
  // covers a claim made while members were joining, which has already been accepted.
  if (it->second.members.size() == 1 && !it->second.winner) {
    Win(pointer, it->second, it->second.members.front());
  }
}

void GestureArena::Sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // The entry leaves the map before any verdict, so a member that calls Resolve for this pointer
  // from its callback finds no arena and changes nothing.
  Entry e = std::move(it->second);
  arenas_.erase(it);
  if (e.winner || e.members.empty()) return;
  // Undecided at release: the innermost member still in wins.
  e.members.front()->AcceptGesture(pointer);
  for (size_t i = 1; i < e.members.size(); ++i) e.members[i]->RejectGesture(pointer);
}

void GestureArena::Win(int pointer, Entry& e, GestureArenaMember* winner) {
  e.winner = winner;
  std::vector<GestureArenaMember*> losers;
  for (GestureArenaMember* m : e.members) {
    if (m != winner) losers.push_back(m);
  }
  // Cut down to the winner before the callbacks: a loser that gives up again while being rejected
  // is no longer a member, so Resolve ignores it.
  e.members = {winner};
  for (GestureArenaMember* m : losers) m->RejectGesture(pointer);
  winner->AcceptGesture(pointer);
}

void GestureArena::Resolve(int pointer, GestureArenaMember* member, bool accept) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Entry& e = it->second;
  if (std::find(e.members.begin(), e.members.end(), member) == e.members.end()) return;
  if (accept) {
    if (!e.winner) Win(pointer, e, member);
    return;
  }
  // Giving up is answered with RejectGesture as well, so a member can clean up in that one place.
  // A winner may also give up; it then hears the reject after its accept.
  std::erase(e.members, member);
  if (e.winner == member) e.winner = nullptr;
  member->RejectGesture(pointer);
  // While the arena is open others may still join, so a sole member waits for Close. Once it is
  // closed, if the tap of a tap and drag pair gives up, the drag wins at once.
  if (!e.open && !e.winner && e.members.size() == 1) Win(pointer, e, e.members.front());
}

void GestureArena::RejectAll(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Entry e = std::move(it->second);
  arenas_.erase(it);
  // A gesture already won is in the list too, so its owner hears the cancel.
  for (GestureArenaMember* m : e.members) m->RejectGesture(pointer);
}

// Gives no verdict and promotes nobody: a member left alone is accepted later, by Close or Sweep.
void GestureArena::Remove(GestureArenaMember* member) {
  for (auto& [pointer, e] : arenas_) {
    std::erase(e.members, member);
    if (e.winner == member) e.winner = nullptr;
  }
}

namespace {

FocusState* FocusStateOf(Element& e) {
  auto* s = dynamic_cast<StatefulElement*>(&e);
  return s ? dynamic_cast<FocusState*>(s->state()) : nullptr;
}

// The focus group, menu or list around `e`, whose controls the arrow keys move between; a
// list or menu hears only the up and down arrows.
Element* ArrowScope(Element* e, bool vertical) {
  for (; e; e = e->parent()) {
    if (e->widget().As<FocusGroup>()) return e;
    // Left and right pass over menus and lists and look further out for a focus group.
    if (!vertical) continue;
    if (const NavigatorLayer* l = e->widget().As<NavigatorLayer>(); l && l->menu) return e;
    if (e->widget().As<ListView>()) return e;
  }
  return nullptr;
}

// Whether the control whose focus sits at `e` is the chosen one of the group `group`.
bool IsChosen(const Element* e, const Element* group) {
  for (; e && e != group; e = e->parent()) {
    const Semantics* s = e->widget().As<Semantics>();
    if (s && (s->checked.value_or(false) || s->selected.value_or(false))) return true;
  }
  return false;
}

// How much of what lies around a control a scroll view shows with it (its focus ring).
constexpr double kRevealMargin = 8;

// Scrolls each scroll view around `focused` so that the control shows whole, its leading edge
// first when it is longer than the view.
void Reveal(Element& focused) {
  const RenderObject* control = focused.render_object();
  if (control == nullptr) return;
  for (Element* e = focused.parent(); e; e = e->parent()) {
    auto* stateful = dynamic_cast<StatefulElement*>(e);
    auto* view = stateful ? dynamic_cast<ScrollViewState*>(stateful->state()) : nullptr;
    const RenderObject* box = e->render_object();
    if (!view || !box || view->widget().physics == ScrollPhysics::kNever) continue;
    const Rect seen = box->GlobalRect();
    const Rect wanted = control->GlobalRect();
    const bool vertical = view->widget().axis == Axis::kVertical;
    const double lead =
        (vertical ? wanted.top - seen.top : wanted.left - seen.left) - kRevealMargin;
    const double trail =
        (vertical ? wanted.bottom - seen.bottom : wanted.right - seen.right) + kRevealMargin;
    // Back when its start lies before the view; on when its end lies past it, no farther than
    // its start.
    const double by = lead < 0 ? lead : trail > 0 ? std::min(trail, lead) : 0;
    // In a view from 0 to 200, a control at 180 to 240 has lead 172 and trail 48: it moves by 48
    // and ends at 192, the margin from the edge. One at 100 to 400 has lead 92 and trail 208, so
    // it moves by 92 and its start stays visible at 8.
    ScrollController& scroll = view->controller();
    if (by != 0) scroll.JumpTo(scroll.offset() + by);
  }
}

}  // namespace

FocusNode::~FocusNode() {
  if (host_) host_->focus().Forget(this);
}

bool FocusNode::has_focus() const { return host_ && host_->focus().primary() == this; }

void FocusNode::RequestFocus() {
  if (host_ && can_request_focus) host_->focus().SetPrimary(this);
}

void FocusNode::Unfocus() {
  if (has_focus()) host_->focus().SetPrimary(nullptr);
}

void FocusManager::SetPrimary(FocusNode* node) {
  if (node == primary_) return;
  FocusNode* old = primary_;
  // Set before either node is told, so has_focus() already gives the new answer in the listeners
  // of both.
  primary_ = node;
  if (old) old->Notify();
  if (node) node->Notify();
}

void FocusManager::set_shown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  // The focused control draws itself again, with or without its ring.
  if (primary_) primary_->Notify();
}

void FocusManager::Forget(FocusNode* node) {
  // Sends no notification, as the node calls this from its destructor.
  if (primary_ == node) primary_ = nullptr;
  for (auto& [mark, saved] : saved_) {
    if (saved == node) saved = nullptr;
  }
}

uint64_t FocusManager::Save() {
  // A null primary is saved all the same. Marks count up from 1 and are looked up by value, so
  // layers can close in any order.
  saved_.emplace_back(++next_mark_, primary_);
  SetPrimary(nullptr);
  return next_mark_;
}

void FocusManager::Restore(uint64_t mark) {
  auto it = std::find_if(saved_.begin(), saved_.end(),
                         [mark](const auto& entry) { return entry.first == mark; });
  if (it == saved_.end()) return;
  FocusNode* node = it->second;
  saved_.erase(it);
  if (node && node->can_request_focus) SetPrimary(node);
}

bool FocusManager::DispatchKey(const KeyEvent& event) {
  if (event.type == KeyEvent::Type::kDown) set_shown(true);
  Element* start = primary_ ? primary_->element_ : nullptr;
  if (!start && host_->root_element()) {
    // Nothing focused: the keys go to the last Focus in tree order (that of the topmost
    // route or layer) and up from there, so Escape still closes a sheet.
    std::function<void(Element&)> last = [&](Element& e) {
      if (FocusStateOf(e)) start = &e;
      e.VisitChildren(last);
    };
    last(*host_->root_element());
  }
  if (start) {
    for (Element* e = start; e; e = e->parent()) {
      FocusState* f = FocusStateOf(*e);
      if (f && f->on_key() && f->on_key()(event)) return true;
    }
  }
  if (event.type == KeyEvent::Type::kDown &&
      (event.key == keys::kTab || event.key == keys::kLeftTab)) {
    return Traverse(!(event.shift || event.key == keys::kLeftTab));
  }
  const bool vertical = event.key == keys::kUp || event.key == keys::kDown;
  if (event.type == KeyEvent::Type::kDown &&
      (vertical || event.key == keys::kLeft || event.key == keys::kRight)) {
    // The start may be the fallback found above, so arrows can enter a list or group before
    // anything has the focus.
    if (Element* scope = ArrowScope(start, vertical)) {
      return MoveWithin(*scope, event.key == keys::kDown || event.key == keys::kRight);
    }
  }
  return false;
}

void FocusManager::Collect(Element& e, std::vector<FocusNode*>& out, const Element* scope) const {
  if (&e != scope && e.widget().As<FocusGroup>()) {
    std::vector<FocusNode*> members;
    // Passing the group as scope lists its members one by one; a group nested in it still counts
    // as one stop.
    Collect(e, members, &e);
    if (members.empty()) return;
    auto stop = std::find(members.begin(), members.end(), primary_);
    if (stop == members.end()) {
      stop = std::find_if(members.begin(), members.end(),
                          [&](const FocusNode* n) { return IsChosen(n->element_, &e); });
    }
    // With button A, a group of r1, r2 (chosen) and r3, and button B, Tab from A lands on r2.
    // After an arrow to r3 the list is A, r3, B: the focused member must be in it, or MoveWithin
    // could not find where it stands and would start over.
    out.push_back(stop == members.end() ? members.front() : *stop);
    return;
  }
  if (FocusState* f = FocusStateOf(e)) {
    FocusNode& n = f->node();
    if (n.can_request_focus && !n.skip_traversal) out.push_back(&n);
  }
  // What the window does not show, or shows under a barrier, is skipped.
  VisitShownChildren(e, [&](Element& c) { Collect(c, out, scope); });
}

bool FocusManager::Traverse(bool forward) {
  Element* root = host_->root_element();
  return root && MoveWithin(*root, forward);
}

bool FocusManager::FocusFirst(Element& scope) {
  std::vector<FocusNode*> nodes;
  // The null scope makes a group at `scope` one stop too, so its focused or chosen member is taken
  // before its first.
  Collect(scope, nodes, nullptr);
  if (nodes.empty()) return false;
  SetPrimary(nodes.front());
  if (nodes.front()->element_) Reveal(*nodes.front()->element_);
  return true;
}

bool FocusManager::MoveWithin(Element& scope, bool forward) {
  std::vector<FocusNode*> nodes;
  Collect(scope, nodes, &scope);
  if (nodes.empty()) return false;
  auto it = std::find(nodes.begin(), nodes.end(), primary_);
  size_t next;
  if (it == nodes.end()) {
    next = forward ? 0 : nodes.size() - 1;
  } else {
    const size_t i = static_cast<size_t>(it - nodes.begin());
    // Adding the size first keeps the unsigned index from wrapping below zero: going back from 0
    // of 3 gives (0 + 3 - 1) % 3 = 2.
    next = forward ? (i + 1) % nodes.size() : (i + nodes.size() - 1) % nodes.size();
  }
  SetPrimary(nodes[next]);
  if (nodes[next]->element_) Reveal(*nodes[next]->element_);
  return true;
}

std::vector<PointerRouter::Target> PointerRouter::HitTest(Offset position) {
  HitTestResult result;
  host_->render_root()->HitTest(result, position);
  std::vector<Target> path;
  // The liveness token lets later events skip a target destroyed since; the matrix stays the one
  // from this moment.
  for (const auto& e : result.entries())
    path.push_back({e.target, e.target->liveness(), e.to_local});
  return path;
}

bool PointerRouter::Deliver(std::vector<Target>& path, const PointerEvent& event,
                            bool stop_when_consumed) {
  bool consumed = false;
  for (Target& t : path) {
    // Checked right before each call, as an earlier handler may have removed this target.
    if (t.alive.expired()) continue;
    PointerEvent local = event;
    local.local = t.to_local.Apply(event.position);
    if (t.render->HandleEvent(local)) {
      consumed = true;
      if (stop_when_consumed) break;
    }
  }
  return consumed;
}

void PointerRouter::UpdateHover(const PointerEvent& event, std::vector<Target> path) {
  std::erase_if(path,
                [](const Target& t) { return t.alive.expired() || !t.render->tracks_hover(); });
  auto contains = [](const std::vector<Target>& v, RenderObject* r) {
    return std::any_of(v.begin(), v.end(), [r](const Target& t) { return t.render == r; });
  };
  // Exits go out before enters. Moving from A to its sibling B inside P sends exit to A and enter
  // to B; P gets neither, then P and B both get the hover.
  for (Target& old : hovered_) {
    if (old.alive.expired() || contains(path, old.render)) continue;
    PointerEvent exit = event;
    exit.type = PointerEvent::Type::kExit;
    std::vector<Target> one{old};
    Deliver(one, exit, false);
  }
  for (Target& t : path) {
    if (contains(hovered_, t.render)) continue;
    PointerEvent enter = event;
    enter.type = PointerEvent::Type::kEnter;
    std::vector<Target> one{t};
    Deliver(one, enter, false);
  }
  hovered_ = path;
  PointerEvent hover = event;
  hover.type = PointerEvent::Type::kHover;
  Deliver(path, hover, false);
}

void PointerRouter::Dispatch(const PointerEvent& event) {
  switch (event.type) {
    case PointerEvent::Type::kDown: {
      std::vector<Target> path = HitTest(event.position);
      down_paths_[event.pointer] = path;
      Deliver(path, event, false);
      arena_.Close(event.pointer);
      break;
    }
    case PointerEvent::Type::kMove: {
      auto it = down_paths_.find(event.pointer);
      if (it != down_paths_.end()) {
        // A held pointer keeps to its pressed path even outside those boxes, and its moves leave
        // hover as it was until the release.
        Deliver(it->second, event, false);
      } else {
        UpdateHover(event, HitTest(event.position));
      }
      break;
    }
    case PointerEvent::Type::kUp:
    case PointerEvent::Type::kCancel: {
      auto it = down_paths_.find(event.pointer);
      if (it == down_paths_.end()) break;
      std::vector<Target> path = std::move(it->second);
      down_paths_.erase(it);
      Deliver(path, event, false);
      if (event.type == PointerEvent::Type::kUp) {
        arena_.Sweep(event.pointer);
      } else {
        arena_.RejectAll(event.pointer);
      }
      // Catches up on hover, which did not follow the pointer while it was held.
      UpdateHover(event, HitTest(event.position));
      break;
    }
    case PointerEvent::Type::kHover:
      UpdateHover(event, HitTest(event.position));
      break;
    case PointerEvent::Type::kExit: {
      // The pointer left the window: every region it was in hears it leave.
      PointerEvent exit = event;
      for (Target& t : hovered_) {
        std::vector<Target> one{t};
        Deliver(one, exit, false);
      }
      hovered_.clear();
      break;
    }
    case PointerEvent::Type::kEnter:
      break;
    case PointerEvent::Type::kScroll: {
      std::vector<Target> path = HitTest(event.position);
      // Stops at the first target that consumes it, so one turn of the wheel does not scroll two
      // nested views.
      Deliver(path, event, true);
      break;
    }
  }
}

}  // namespace lumitrove::ui
