#pragma once

// Input plumbing of one tree: pointer routing with a gesture arena, hover tracking, keyboard
// focus and key dispatch.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/tree/render_object.h"

namespace lumitrove::ui {

class Element;
class TreeHost;

// GDK key values, so that the view passes them through unchanged.
namespace keys {
inline constexpr uint32_t kTab = 0xff09;
inline constexpr uint32_t kLeftTab = 0xfe20;
inline constexpr uint32_t kReturn = 0xff0d;
inline constexpr uint32_t kKeypadEnter = 0xff8d;
inline constexpr uint32_t kSpace = 0x20;
inline constexpr uint32_t kEscape = 0xff1b;
inline constexpr uint32_t kBackspace = 0xff08;
inline constexpr uint32_t kDelete = 0xffff;
inline constexpr uint32_t kHome = 0xff50;
inline constexpr uint32_t kLeft = 0xff51;
inline constexpr uint32_t kUp = 0xff52;
inline constexpr uint32_t kRight = 0xff53;
inline constexpr uint32_t kDown = 0xff54;
inline constexpr uint32_t kEnd = 0xff57;
}  // namespace keys

struct KeyEvent {
  enum class Type { kDown, kUp };
  Type type = Type::kDown;
  uint32_t key = 0;
  bool shift = false;
  bool control = false;
  bool alt = false;
};

// A participant in deciding which gesture a pointer makes (a tap, a drag, ...).
class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void AcceptGesture(int pointer) = 0;
  virtual void RejectGesture(int pointer) = 0;
};

// Per pointer: members join while the down event is dispatched (innermost first); one of them
// may claim the gesture (a drag past its slop), members may give up; when the pointer goes up
// undecided, the first member still in wins. Every member hears exactly one verdict.
class GestureArena {
 public:
  void Add(int pointer, GestureArenaMember* member);
  void Close(int pointer);
  void Sweep(int pointer);
  void Resolve(int pointer, GestureArenaMember* member, bool accept);
  void RejectAll(int pointer);
  // A member going away mid-gesture.
  void Remove(GestureArenaMember* member);

 private:
  struct Entry {
    std::vector<GestureArenaMember*> members{};
    bool open = true;
    GestureArenaMember* winner = nullptr;
  };
  void Win(int pointer, Entry& e, GestureArenaMember* winner);
  std::map<int, Entry> arenas_{};
};

// A keyboard focus target. Owned by a state (or by Focus itself) and attached to the tree by
// a Focus widget.
class FocusNode final : public ChangeNotifier {
 public:
  FocusNode() = default;
  ~FocusNode() override;
  bool has_focus() const;
  void RequestFocus();
  void Unfocus();
  bool can_request_focus = true;
  bool skip_traversal = false;

 private:
  friend class FocusManager;
  friend class FocusState;
  void Notify() { NotifyListeners(); }
  TreeHost* host_ = nullptr;
  Element* element_ = nullptr;
};

class FocusManager {
 public:
  explicit FocusManager(TreeHost* host) : host_(host) {}
  FocusNode* primary() const { return primary_; }
  void SetPrimary(FocusNode* node);
  // Whether the focus is drawn: after a key, until the pointer is pressed. A control that takes
  // the focus under a tap (a page's first control as the page opens) shows no ring to someone
  // using the pointer; the keyboard's user sees where it is.
  bool shown() const { return shown_; }
  void set_shown(bool shown);
  // Delivers to the focused node's Focus widgets, innermost first, until one handles it; Tab
  // and Shift-Tab move the focus when nothing handled them, and so do the up and down arrows
  // between the controls of the menu or list the focus is in, and every arrow between those
  // of its focus group.
  bool DispatchKey(const KeyEvent& event);
  // Moves the focus to the next (or previous) focusable node in tree order.
  bool Traverse(bool forward);
  // Focuses the first node under `scope` that Tab reaches; false when there is none.
  bool FocusFirst(Element& scope);
  void Forget(FocusNode* node);
  // A modal layer opens: the focus leaves what it covers, kept under the returned mark...
  uint64_t Save();
  // ...and goes back there when the layer closes (unless that node has gone meanwhile).
  void Restore(uint64_t mark);

 private:
  bool MoveWithin(Element& scope, bool forward);
  // The nodes under `e` that Tab stops at, in tree order: of a focus group other than `e`
  // only its focused, else chosen, else first node.
  void Collect(Element& e, std::vector<FocusNode*>& out, const Element* scope) const;
  TreeHost* host_{};
  FocusNode* primary_ = nullptr;
  bool shown_ = false;
  std::vector<std::pair<uint64_t, FocusNode*>> saved_{};
  uint64_t next_mark_ = 0;
};

// Routes pointer events to the render objects under them and tracks hover.
class PointerRouter {
 public:
  explicit PointerRouter(TreeHost* host) : host_(host) {}
  void Dispatch(const PointerEvent& event);
  GestureArena& arena() { return arena_; }

 private:
  struct Target {
    RenderObject* render{};
    std::weak_ptr<int> alive{};
    Matrix to_local{};
  };
  std::vector<Target> HitTest(Offset position);
  bool Deliver(std::vector<Target>& path, const PointerEvent& event, bool stop_when_consumed);
  void UpdateHover(const PointerEvent& event, std::vector<Target> path);

  TreeHost* host_{};
  GestureArena arena_{};
  std::map<int, std::vector<Target>> down_paths_{};
  std::vector<Target> hovered_{};
};

}  // namespace lumitrove::ui
