#pragma once

// What lies above the screens: a navigator of routes (pages, modal dialogs, bottom sheets,
// popup menus), back handling, a messenger of snack bars and tooltips.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/animation.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {

class PopScopeState;

// One screen or modal layer on the navigator's stack.
class Route {
 public:
  virtual ~Route() = default;
  // The route's content; `animation` runs from 0 to 1 as it enters and back as it leaves.
  virtual WidgetRef Build(BuildContext& context, double animation) = 0;
  // Opaque routes hide what is below them (which stays alive, unpainted).
  virtual bool opaque() const { return true; }
  virtual Duration transition() const { return std::chrono::milliseconds(200); }
  // Called once with the value the route was popped with (empty when dismissed).
  std::function<void(std::any)> on_popped;

 private:
  friend class NavigatorState;
  friend class PopScopeState;
  std::vector<PopScopeState*> pop_scopes_{};
};

// A full-screen page that fades in.
class PageRoute final : public Route {
 public:
  explicit PageRoute(std::function<WidgetRef(BuildContext&)> builder)
      : builder_(std::move(builder)) {}
  WidgetRef Build(BuildContext& context, double animation) override;

 private:
  std::function<WidgetRef(BuildContext&)> builder_;
};

// Modal layers share a barrier that dims what is below and (when dismissible) pops on a tap.
struct ModalOptions {
  Color barrier_color = Color(0x8A000000);
  bool dismissible = true;
};

class DialogRoute final : public Route {
 public:
  DialogRoute(std::function<WidgetRef(BuildContext&)> builder, ModalOptions options)
      : builder_(std::move(builder)), options_(options) {}
  WidgetRef Build(BuildContext& context, double animation) override;
  bool opaque() const override { return false; }

 private:
  std::function<WidgetRef(BuildContext&)> builder_;
  ModalOptions options_{};
};

struct BottomSheetOptions {
  ModalOptions modal{};
  // The largest share of the window's height the sheet may take.
  double max_height_fraction = 9.0 / 16;
  Color background = Color(0xFF151A22);
  double top_radius = 22;
  // Room kept free at the bottom (the system's inset).
  double bottom_inset = 0;
};

class BottomSheetRoute final : public Route {
 public:
  BottomSheetRoute(std::function<WidgetRef(BuildContext&)> builder, BottomSheetOptions options)
      : builder_(std::move(builder)), options_(options) {}
  WidgetRef Build(BuildContext& context, double animation) override;
  bool opaque() const override { return false; }
  Duration transition() const override { return std::chrono::milliseconds(250); }

 private:
  std::function<WidgetRef(BuildContext&)> builder_;
  BottomSheetOptions options_{};
};

struct PopupMenuItem {
  int value = 0;
  WidgetRef child{};
  double height = 48;
  bool enabled = true;
  Key key{};
};

struct PopupMenuOptions {
  Color color = Color(0xFF151A22);
  double radius = 8;
  EdgeInsets padding = EdgeInsets::Symmetric(0, 8);
  double width = 200;
  std::optional<BorderSide> border{};
  // Painted over the colour, inside the border (a material's grain).
  DecorationRef surface{};
  // The menu's right edge under the anchor's (a button at the end of a card), not its left.
  bool align_end = false;
};

// The key of the box a popup menu is drawn in.
inline constexpr char kPopupMenuKey[] = "popup-menu";

// A menu opened below an anchor rectangle (window coordinates), kept inside the window, on a
// surface that casts a shadow; pops with the chosen item's value.
class PopupMenuRoute final : public Route {
 public:
  PopupMenuRoute(Rect anchor, std::vector<PopupMenuItem> items, PopupMenuOptions options)
      : anchor_(anchor), items_(std::move(items)), options_(options) {}
  WidgetRef Build(BuildContext& context, double animation) override;
  bool opaque() const override { return false; }
  Duration transition() const override { return std::chrono::milliseconds(150); }

 private:
  Rect anchor_{};
  std::vector<PopupMenuItem> items_{};
  PopupMenuOptions options_{};
};

// One layer of a navigator, a route or an overlay, painted over the layers of a lower `order`.
// Tools that read the tree (the layout report) tell by it what lies under a dialog or a sheet.
struct NavigatorLayer {
  WidgetRef child{};
  size_t order = 0;
  // A dialog, sheet or menu: what lies under its barrier takes no focus.
  bool modal = false;
  bool menu = false;
  Key key{};
  WidgetRef Build(BuildContext&) const { return child; }
};

class NavigatorState;
struct Navigator {
  // The first page.
  std::function<WidgetRef(BuildContext&)> home{};
  Key key{};
  using StateType = NavigatorState;
  // The nearest navigator above `context`.
  static NavigatorState& Of(BuildContext& context);
};

class NavigatorState final : public State<Navigator> {
 public:
  void InitState() override;
  void DidUpdateWidget(const Navigator& old) override;
  void Dispose() override;
  WidgetRef Build(BuildContext& context) override;

  void Push(std::shared_ptr<Route> route);
  // Pops the top route with `result` (never the first page).
  void Pop(std::any result = {});
  bool CanPop() const;
  // A back request: asks the top route's pop scopes first. Returns whether it popped.
  bool MaybePop();
  size_t depth() const { return entries_.size(); }

  // Layers above every route (tooltips); rebuilt with the navigator.
  uint64_t InsertOverlay(std::function<WidgetRef(BuildContext&)> builder);
  void RemoveOverlay(uint64_t id);

 private:
  struct Entry {
    std::shared_ptr<Route> route{};
    std::unique_ptr<AnimationController> animation{};
    uint64_t serial{};
    bool popping = false;
    std::any result{};
    // Where the focus was before the route opened, given back as it closes.
    std::optional<uint64_t> focus_mark{};
  };
  void GiveFocusBack(Entry& entry);
  // Gives the keyboard to the first control of the route `serial` once it is built.
  void FocusFirstControl(uint64_t serial);
  void Finish(Entry* entry);
  std::vector<std::unique_ptr<Entry>> entries_{};
  std::vector<std::pair<uint64_t, std::function<WidgetRef(BuildContext&)>>> overlays_;
  uint64_t serial_ = 0;
};

// Decides whether a back request may pop the route it is in; `on_pop_invoked` hears every
// request with whether it popped.
struct PopScope {
  WidgetRef child{};
  bool can_pop = true;
  std::function<void(bool did_pop)> on_pop_invoked{};
  Key key{};
  using StateType = PopScopeState;
};

class PopScopeState final : public State<PopScope> {
 public:
  void InitState() override;
  void Dispose() override;
  WidgetRef Build(BuildContext&) override { return widget().child; }

 private:
  std::weak_ptr<Route> route_{};
};

// The functions screens call. `on_closed` hears the popped value (empty when dismissed).
void ShowDialog(BuildContext& context, std::function<WidgetRef(BuildContext&)> builder,
                std::function<void(std::any)> on_closed = {}, ModalOptions options = {});
void ShowModalBottomSheet(BuildContext& context, std::function<WidgetRef(BuildContext&)> builder,
                          std::function<void(std::any)> on_closed = {},
                          BottomSheetOptions options = {});
void ShowMenu(BuildContext& context, Rect anchor, std::vector<PopupMenuItem> items,
              std::function<void(std::optional<int>)> on_selected, PopupMenuOptions options = {});

struct SnackBar {
  WidgetRef content{};
  Duration duration = std::chrono::seconds(4);
  std::optional<Color> background{};
  std::optional<double> radius{};
  std::optional<BorderSide> border{};
  std::optional<EdgeInsets> margin{};
  std::optional<EdgeInsets> padding{};
  Key key{};
};

// The key of the box a shown snack bar is drawn in.
inline constexpr char kSnackBarKey[] = "snack-bar";

class MessengerState;
class SnackBarRoomState;
// Shows snack bars at the bottom of the window above everything in `child`, one at a time.
// They stand above the bars the page in front keeps at its bottom (SnackBarRoom).
struct Messenger {
  WidgetRef child{};
  Key key{};
  using StateType = MessengerState;
  static MessengerState& Of(BuildContext& context);
};

class MessengerState final : public State<Messenger> {
 public:
  void InitState() override;
  void Dispose() override;
  WidgetRef Build(BuildContext& context) override;
  // Queued behind the one showing; shown for its duration, then it slides away.
  void ShowSnackBar(SnackBar bar);
  void HideCurrentSnackBar();
  // A page's bar came, went, changed or was covered: the shown snack bar moves after this frame.
  void RoomsChanged();

 private:
  friend class SnackBarRoomState;
  void ShowNext();
  // The room the shown pages' bars take at the bottom.
  double BottomRoom() const;
  std::vector<SnackBarRoomState*> rooms_{};
  bool room_check_posted_ = false;
  double room_ = 0;
  std::unique_ptr<SnackBar> current_{};
  std::vector<SnackBar> queue_{};
  std::unique_ptr<AnimationController> animation_{};
  uint64_t timer_ = 0;
  bool hiding_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A bar `bottom` high at the bottom of its page (a navigation bar): the messenger's snack bars
// stand above it while the page is shown, as they stand above a page's own bottom navigation.
struct SnackBarRoom {
  double bottom = 0;
  WidgetRef child{};
  Key key{};
  using StateType = SnackBarRoomState;
};

class SnackBarRoomState final : public State<SnackBarRoom> {
 public:
  void InitState() override;
  void DidUpdateWidget(const SnackBarRoom& old) override;
  void Dispose() override;
  WidgetRef Build(BuildContext&) override { return widget().child; }
  // Whether the page that holds it is painted (not under an opaque page).
  bool Shown() const;

 private:
  MessengerState* messenger_ = nullptr;
};

class TooltipState;
// Shows `message` near its child after the pointer rests on it. A press on the child takes it
// away until the pointer leaves: whatever the press opened must not sit under the hint.
struct Tooltip {
  std::string message{};
  WidgetRef child{};
  Duration wait = std::chrono::milliseconds(500);
  Key key{};
  using StateType = TooltipState;
};

class TooltipState final : public State<Tooltip> {
 public:
  void Dispose() override;
  WidgetRef Build(BuildContext& context) override;
  bool visible() const { return overlay_ != 0; }

 private:
  void Show();
  void Hide();
  uint64_t timer_ = 0;
  uint64_t overlay_ = 0;
  bool pressed_ = false;
  NavigatorState* navigator_ = nullptr;
};

}  // namespace lumitrove::ui
