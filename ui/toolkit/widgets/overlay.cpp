/*
 * Keeps a stack of animated routes with free-floating layers above it, and queues snack bars and
 * hover hints over the result. A route goes in through Push and is drawn by the navigator's Build.
 * Pop only marks it as leaving and reverses its animation; Finish takes it off the stack after a
 * later frame and reports the result. States rebuild when their controllers tick, and work that
 * needs a laid-out tree or would destroy a running controller waits in post-frame callbacks.
 * Navigator and messenger meet in RoomsChanged, which lifts the snack bar above the bars of
 * uncovered pages.
 */
#include "ui/toolkit/widgets/overlay.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::ui {
namespace {

// The route a subtree belongs to, for pop scopes.
struct RouteScope {
  std::shared_ptr<Route> route{};
  WidgetRef child{};
  // Compares route identity, not content, so the rebuild on each animation tick does not notify
  // dependents.
  bool UpdateShouldNotify(const RouteScope& old) const { return old.route != route; }
};

// Dims what is below (following the animation) and takes every pointer; a tap pops the route
// when it is dismissible.
WidgetRef DismissingBarrier(BuildContext& context, const ModalOptions& options, double animation) {
  NavigatorState* nav = &Navigator::Of(context);
  // A barrier that is not dismissible has no tap handler but is still hit-test opaque, so it
  // blocks the page below. The dimming scales the colour's own opacity: 0x8A is about 0.54, so
  // halfway through the transition the barrier is at about 0.27.
  return GestureDetector{
      .child = Container{.color = options.barrier_color.WithOpacity(
                             options.barrier_color.opacity() * animation)},
      .on_tap = options.dismissible ? std::function<void()>([nav] { nav->Pop(); }) : nullptr,
      .behavior = HitTestBehavior::kOpaque,
      .key = "modal-barrier"};
}

// The key keeps a layer's element and state matched to its entry when others come or go.
// FocusFirstControl searches for the same string, so both must build it here.
std::string LayerKey(uint64_t serial) { return "route-" + std::to_string(serial); }

// Content of a modal layer takes the pointer so that taps on it never reach the barrier.
WidgetRef Absorbing(WidgetRef child) {
  return Listener{.child = std::move(child), .behavior = HitTestBehavior::kOpaque};
}

}  // namespace

WidgetRef PageRoute::Build(BuildContext& context, double animation) {
  return Opacity{.opacity = animation, .child = builder_(context)};
}

WidgetRef DialogRoute::Build(BuildContext& context, double animation) {
  // The barrier comes first and so lies under the dialog. The content grows as it fades, from 0.9
  // of its size through 0.95 at the halfway point to full size, and is held to a width of 560.
  return Stack{
      .children = {DismissingBarrier(context, options_, animation),
                   Center{.child =
                              Padding{.padding = EdgeInsets::Symmetric(40, 24),
                                      .child =
                                          ConstrainedBox{.constraints = {0, 560, 0, kInfinity},
                                                         .child = Opacity{.opacity = animation,
                                                                          .child = Transform::Scale(
                                                                              0.9 + 0.1 * animation, Absorbing(builder_(context)))}}}}},
      .fit = StackFit::kExpand};
}

WidgetRef BottomSheetRoute::Build(BuildContext& context, double animation) {
  // With the default fraction of 9/16, a window 800 high allows a sheet of at most 450.
  const double max_height = context.host()->viewport_size().height * options_.max_height_fraction;
  // Only the slide is eased; the barrier follows the raw animation. At 0 the sheet is shifted down
  // by its whole height, at 1 it rests on the bottom inset.
  const double eased = curves::kEaseOutCubic.Transform(animation);
  return Stack{
      .children = {DismissingBarrier(context, options_.modal, animation),
                   Align{.alignment = Alignment::BottomCenter(),
                         .child = Padding{
                             .padding = {0, 0, 0, options_.bottom_inset},
                             .child = FractionalTranslation{
                                 .fraction = {0, 1 - eased},
                                 .child = ConstrainedBox{
                                     .constraints = {0, kInfinity, 0, max_height},
                                     .child = Absorbing(Container{
                                         .child = builder_(context),
                                         .decoration = BoxDecoration{
                                             .color = options_.background,
                                             .border_radius = BorderRadius::Vertical(
                                                 options_.top_radius, 0)}})}}}}},
      .fit = StackFit::kExpand};
}

WidgetRef PopupMenuRoute::Build(BuildContext& context, double animation) {
  NavigatorState* nav = &Navigator::Of(context);
  const Size window = context.host()->viewport_size();
  // The height is summed from the declared item heights because the menu's position is chosen
  // here, before anything is laid out. Rows are forced to those heights below, which keeps the sum
  // true.
  double height = options_.padding.vertical();
  std::vector<WidgetRef> rows;
  for (const PopupMenuItem& item : items_) {
    height += item.height;
    const int value = item.value;
    // The int travels in the route's std::any result, and ShowMenu casts it back to exactly int;
    // another type here would read as a dismissal.
    rows.push_back(InkWell{.child = SizedBox{.height = item.height,
                                             .child = Align{.alignment = Alignment::CenterLeft(),
                                                            .child = item.child}},
                           .on_tap = [nav, value] { nav->Pop(value); },
                           .enabled = item.enabled,
                           .key = item.key});
  }
  const double wanted = options_.align_end ? anchor_.right - options_.width : anchor_.left;
  // Keeps 8 free at both sides: in a window 360 wide, a menu 200 wide starts between 8 and 152.
  // The inner max covers windows too narrow for that, since std::clamp needs an upper bound no
  // lower than the lower one.
  const double left = std::clamp(wanted, 8.0, std::max(8.0, window.width - options_.width - 8));
  // Opens below the anchor if it fits, otherwise above. Three rows of 48 with 16 of padding make
  // 160: under an anchor from 460 to 500 in a window 640 high it would end at 660, past 632, so it
  // starts at 300 instead.
  const double top = anchor_.bottom + height <= window.height - 8
                         ? anchor_.bottom
                         : std::max(8.0, anchor_.top - height);
  // Lifted off the page by its shadow, whatever colour the page and the menu have.
  BoxDecoration box{.color = options_.color,
                    .border_radius = BorderRadius::Circular(options_.radius),
                    .shadows = {{.color = Color(0x73000000), .offset = {0, 10}, .blur_radius = 26},
                                {.color = Color(0x40000000), .offset = {0, 2}, .blur_radius = 6}}};
  if (options_.border) box.border = Border::All(options_.border->color, options_.border->width);
  const WidgetRef list = Column{.children = rows,
                                .cross_axis_alignment = CrossAxisAlignment::kStretch,
                                .main_axis_size = MainAxisSize::kMin};
  // Two boxes, so that the surface decoration is painted over the colour of the outer box, which
  // also carries the shadows and border.
  const WidgetRef menu = Container{
      .child =
          Container{.child = list, .padding = options_.padding, .decoration = options_.surface},
      .decoration = box,
      .key = kPopupMenuKey};
  // This barrier has no colour and takes no dismissible option: a tap outside the menu pops with
  // an empty result, which ShowMenu reports as nullopt.
  return Stack{
      .children = {GestureDetector{.child = SizedBox{},
                                   .on_tap = [nav] { nav->Pop(); },
                                   .behavior = HitTestBehavior::kOpaque,
                                   .key = "modal-barrier"},
                   Positioned{.child = Opacity{.opacity = animation, .child = Absorbing(menu)},
                              .left = left,
                              .top = top,
                              .width = options_.width}},
      .fit = StackFit::kExpand};
}

// Throws instead of returning null, so callers use the reference unchecked; the context must lie
// below a navigator.
NavigatorState& Navigator::Of(BuildContext& context) {
  auto* s = context.FindAncestorState<NavigatorState>();
  if (!s) throw std::logic_error("no navigator above this widget");
  return *s;
}

void NavigatorState::InitState() {
  auto home = widget().home;
  // Without a home an empty box stands in, so the stack has a first page from the start. Push sees
  // an empty stack here and therefore skips its focus handling.
  Push(std::make_shared<PageRoute>(home ? home
                                        : [](BuildContext&) -> WidgetRef { return SizedBox{}; }));
  // The first page is there from the first frame.
  entries_.front()->animation->set_value(1);
}

void NavigatorState::DidUpdateWidget(const Navigator&) {
  // A new home replaces the first page's description; its element and state stay.
  auto home = widget().home;
  // Only the route object is swapped. The entry keeps its serial, and with it the layer key, as
  // well as its animation.
  if (!entries_.empty() && home) entries_.front()->route = std::make_shared<PageRoute>(home);
}

// Entries dropped here do not pass through Finish, so their on_popped callbacks are not called.
void NavigatorState::Dispose() { entries_.clear(); }

void NavigatorState::Push(std::shared_ptr<Route> route) {
  auto entry = std::make_unique<Entry>();
  entry->route = std::move(route);
  entry->serial = ++serial_;
  entry->animation = std::make_unique<AnimationController>(context(), entry->route->transition());
  entry->animation->AddListener([this] { SetState(); });
  // The entry lives on the heap, so this pointer stays good when the unique_ptr moves into
  // entries_ and when the vector grows.
  Entry* raw = entry.get();
  // A dismissed status counts only for an entry that Pop has marked; otherwise the route stays on
  // the stack.
  entry->animation->AddStatusListener([this, raw](AnimationStatus s) {
    if (s != AnimationStatus::kDismissed || !raw->popping) return;
    // Removed after this frame, never from inside its own controller's tick.
    context().host()->AddPostFrameCallback([this, raw] { Finish(raw); });
  });
  // Every route but the first page takes the keyboard: its first control has it once it is
  // built, and the control that had it before gets it back when the route closes.
  if (!entries_.empty()) {
    // Saved before the new route is built, while the focus is still where the user left it.
    raw->focus_mark = context().host()->focus().Save();
    // The callback carries the serial rather than the pointer, because the entry may be gone by
    // the time it runs; a serial is simply not found then.
    const uint64_t serial = raw->serial;
    context().host()->AddPostFrameCallback([this, serial] { FocusFirstControl(serial); });
  }
  entries_.push_back(std::move(entry));
  raw->animation->Forward();
  SetState();
}

void NavigatorState::FocusFirstControl(uint64_t serial) {
  if (!mounted()) return;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [serial](const auto& e) { return e->serial == serial; });
  // A route already closing has given the focus back in Pop and must not take it again.
  if (it == entries_.end() || (*it)->popping) return;
  const std::string key = LayerKey(serial);
  Element* layer = nullptr;
  // This navigator's layers are the first ones below it; a nested navigator's lie inside them.
  std::function<void(Element&)> find = [&](Element& e) {
    if (layer) return;
    // The search stops at the first layer on each branch, matching or not. Going deeper could
    // reach a nested navigator, which numbers its routes from 1 too and so can have the same key.
    if (const NavigatorLayer* l = e.widget().As<NavigatorLayer>()) {
      if (l->key.value() == key) layer = &e;
      return;
    }
    e.VisitChildren(find);
  };
  context().VisitChildren(find);
  if (layer) context().host()->focus().FocusFirst(*layer);
}

// Runs after the frame in which the leaving animation ended. The pointer is compared with the live
// entries before it is used, so an entry already removed is ignored.
void NavigatorState::Finish(Entry* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [entry](const auto& e) { return e.get() == entry; });
  if (it == entries_.end()) return;
  // Held in a local so that the route and its result outlive the erase and are still there for the
  // callback below.
  std::unique_ptr<Entry> done = std::move(*it);
  entries_.erase(it);
  GiveFocusBack(*done);
  SetState();
  // Called last, when the route is off the stack, so a callback that pushes or pops works on the
  // updated stack.
  if (done->route->on_popped) done->route->on_popped(done->result);
}

void NavigatorState::GiveFocusBack(Entry& entry) {
  // The exchange empties the mark, so focus is restored at most once: normally in Pop, after which
  // the call in Finish does nothing.
  if (auto mark = std::exchange(entry.focus_mark, std::nullopt)) {
    context().host()->focus().Restore(*mark);
  }
}

bool NavigatorState::CanPop() const {
  // Leaving routes do not count. With a page and a dialog that is already closing the count is 1,
  // so a second Pop during the animation leaves the page alone.
  return std::count_if(entries_.begin(), entries_.end(),
                       [](const auto& e) { return !e->popping; }) > 1;
}

// Does not consult pop scopes; only MaybePop does. The call is silently ignored when just one
// route is left that is not leaving.
void NavigatorState::Pop(std::any result) {
  if (!CanPop()) return;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    Entry& e = **it;
    if (e.popping) continue;
    // Set before Reverse, since the status listener ignores a dismissal of an entry without this
    // mark. The result waits in the entry until Finish.
    e.popping = true;
    e.result = std::move(result);
    // Focus returns as the closing starts, not when the animation ends, so keys reach the layer
    // below at once.
    GiveFocusBack(e);
    e.animation->Reverse();
    SetState();
    return;
  }
}

bool NavigatorState::MaybePop() {
  Entry* top = nullptr;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!(*it)->popping) {
      top = it->get();
      break;
    }
  }
  if (!top) return false;
  // A copy, because the callbacks below can open or close things and so change the route's own
  // list during the loop.
  const std::vector<PopScopeState*> scopes = top->route->pop_scopes_;
  // Starts from CanPop, so on the last remaining page the scopes are told false even if they all
  // permit the pop. A single scope with can_pop false is enough to refuse.
  bool allowed = CanPop();
  for (PopScopeState* s : scopes) {
    if (!s->widget().can_pop) allowed = false;
  }
  // The pop comes before the callbacks, so a handler told true already sees the route as leaving.
  if (allowed) Pop();
  for (PopScopeState* s : scopes) {
    if (s->mounted() && s->widget().on_pop_invoked) s->widget().on_pop_invoked(allowed);
  }
  return allowed;
}

uint64_t NavigatorState::InsertOverlay(std::function<WidgetRef(BuildContext&)> builder) {
  // Overlays draw ids from the same counter as routes. It is incremented before use, so the first
  // id is 1 and TooltipState can use 0 for no overlay.
  overlays_.emplace_back(++serial_, std::move(builder));
  SetState();
  return serial_;
}

void NavigatorState::RemoveOverlay(uint64_t id) {
  std::erase_if(overlays_, [id](const auto& o) { return o.first == id; });
  SetState();
}

WidgetRef NavigatorState::Build(BuildContext&) {
  // Routes under the topmost opaque route that has fully entered stay alive, unpainted.
  size_t first_visible = 0;
  // Walks down from the top. With page A under page B at 0.4, A is still painted; once B reaches
  // 1, A goes offstage. Dialogs are passed over, and a page being popped no longer hides what it
  // covered.
  for (size_t i = entries_.size(); i-- > 0;) {
    const Entry& e = *entries_[i];
    if (e.route->opaque() && !e.popping && e.animation->value() >= 1) {
      first_visible = i;
      break;
    }
  }
  std::vector<WidgetRef> layers;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = *entries_[i];
    // Built in a context of its own below the navigator, so the route's content finds it.
    Route* route = e.route.get();
    const double value = e.animation->value();
    // The animation value is captured by copy, so progress reaches the screen through the SetState
    // on each tick. The growing order follows the painting order, and a leaving dialog stops being
    // modal at once.
    layers.push_back(NavigatorLayer{
        .child = Offstage{.child = RouteScope{.route = e.route,
                                              .child = Builder{[route, value](BuildContext& c) {
                                                return route->Build(c, value);
                                              }}},
                          .offstage = i < first_visible},
        .order = layers.size(),
        .modal = !route->opaque() && !e.popping,
        .menu = dynamic_cast<PopupMenuRoute*>(route) != nullptr,
        .key = LayerKey(e.serial)});
  }
  for (auto& [id, builder] : overlays_) {
    // A full-window layer: the builder places its content with Positioned children.
    layers.push_back(NavigatorLayer{
        .child = Offstage{.child = Stack{.children = {Builder{builder}}, .fit = StackFit::kExpand},
                          .offstage = false},
        .order = layers.size(),
        .key = "overlay-" + std::to_string(id)});
  }
  // A page that comes or goes may cover or uncover a bar that snack bars stand above.
  if (auto* messenger = context().FindAncestorState<MessengerState>()) messenger->RoomsChanged();
  return Focus{.child = Stack{.children = layers, .fit = StackFit::kExpand},
               .on_key = [this](const KeyEvent& e) {
                 // Escape is handled on key down alone. The result of MaybePop is passed on, so a
                 // refused or impossible pop reports the key as not handled.
                 if (e.type != KeyEvent::Type::kDown || e.key != keys::kEscape) return false;
                 return MaybePop();
               }};
}

void PopScopeState::InitState() {
  // Finds the route through the RouteScope that the navigator's Build wraps around it. Outside any
  // route the scope is not registered and hears no back requests.
  const RouteScope* scope = context().Find<RouteScope>();
  if (scope && scope->route) {
    // Held weakly, so a mounted scope does not keep a route alive after the navigator has dropped
    // it.
    route_ = scope->route;
    scope->route->pop_scopes_.push_back(this);
  }
}

// The route lists this state by raw pointer, so it has to be taken out before the state goes;
// MaybePop would otherwise call it.
void PopScopeState::Dispose() {
  // The navigator lets go of a popped route before the route's content is unmounted.
  if (const std::shared_ptr<Route> route = route_.lock()) std::erase(route->pop_scopes_, this);
}

void ShowDialog(BuildContext& context, std::function<WidgetRef(BuildContext&)> builder,
                std::function<void(std::any)> on_closed, ModalOptions options) {
  auto route = std::make_shared<DialogRoute>(std::move(builder), options);
  // Set before Push, which hands the route to the navigator; Finish calls it once the closing
  // animation is over, not at the moment of the tap.
  route->on_popped = std::move(on_closed);
  Navigator::Of(context).Push(route);
}

void ShowModalBottomSheet(BuildContext& context, std::function<WidgetRef(BuildContext&)> builder,
                          std::function<void(std::any)> on_closed, BottomSheetOptions options) {
  auto route = std::make_shared<BottomSheetRoute>(std::move(builder), options);
  route->on_popped = std::move(on_closed);
  Navigator::Of(context).Push(route);
}

void ShowMenu(BuildContext& context, Rect anchor, std::vector<PopupMenuItem> items,
              std::function<void(std::optional<int>)> on_selected, PopupMenuOptions options) {
  auto route = std::make_shared<PopupMenuRoute>(anchor, std::move(items), options);
  route->on_popped = [on_selected](std::any result) {
    if (!on_selected) return;
    // The pointer form of any_cast gives null for an empty result instead of throwing. An item
    // with value 0 therefore arrives as 0, distinct from the nullopt of a dismissal.
    const int* value = std::any_cast<int>(&result);
    on_selected(value ? std::optional<int>(*value) : std::nullopt);
  };
  Navigator::Of(context).Push(route);
}

MessengerState& Messenger::Of(BuildContext& context) {
  auto* s = context.FindAncestorState<MessengerState>();
  if (!s) throw std::logic_error("no messenger above this widget");
  return *s;
}

void MessengerState::InitState() {
  animation_ = std::make_unique<AnimationController>(context(), std::chrono::milliseconds(250));
  animation_->AddListener([this] { SetState(); });
  animation_->AddStatusListener([this](AnimationStatus s) {
    // Only a hide that was asked for ends the bar. The clean-up waits for the end of the frame, so
    // the next bar does not restart this controller from inside its own tick.
    if (s != AnimationStatus::kDismissed || !hiding_) return;
    // The tree may end before the frame does: the callback then finds this state gone.
    context().host()->AddPostFrameCallback([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired() || !mounted()) return;
      hiding_ = false;
      // The old bar must be cleared before ShowNext, which returns at once while current_ is set.
      SetState([this] { current_.reset(); });
      ShowNext();
    });
  });
}

void MessengerState::Dispose() {
  // The timer's callback holds this state by raw pointer, so it must not fire after disposal.
  if (timer_) context().host()->time().Cancel(timer_);
  animation_.reset();
}

void MessengerState::ShowSnackBar(SnackBar bar) {
  queue_.push_back(std::move(bar));
  // A bar that is sliding away still occupies current_, so a new one waits until it is gone.
  if (!current_) ShowNext();
}

void MessengerState::ShowNext() {
  if (current_ || queue_.empty()) return;
  current_ = std::make_unique<SnackBar>(std::move(queue_.front()));
  queue_.erase(queue_.begin());
  // Starts from 0 explicitly, so each bar plays its whole entrance. The duration below is counted
  // from this moment and includes the entrance.
  animation_->Forward(0);
  timer_ = context().host()->time().PostDelayed(current_->duration, [this] {
    // The timer has fired, so its id is cleared first and HideCurrentSnackBar does not cancel it.
    timer_ = 0;
    HideCurrentSnackBar();
  });
  SetState();
}

void MessengerState::RoomsChanged() {
  // Several changes in one frame share a single check.
  if (room_check_posted_) return;
  room_check_posted_ = true;
  // Whether a page is covered is known once the navigator's frame is laid out.
  context().host()->AddPostFrameCallback([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired() || !mounted()) return;
    room_check_posted_ = false;
    // Compares with the room the bar was last built with, so there is no rebuild unless the bar
    // has to move.
    if (current_ && BottomRoom() != room_) SetState();
  });
}

double MessengerState::BottomRoom() const {
  double room = 0;
  for (const SnackBarRoomState* r : rooms_) {
    // The highest bar counts, not the sum: shown bars of 56 and 80 give 80, and with none shown
    // the room is 0.
    if (r->Shown()) room = std::max(room, r->widget().bottom);
  }
  return room;
}

void MessengerState::HideCurrentSnackBar() {
  // Repeated calls during the slide do nothing. The bar stays in current_ until the reversed
  // animation ends, because Build still has to draw it.
  if (!current_ || hiding_) return;
  if (timer_) context().host()->time().Cancel(timer_);
  timer_ = 0;
  hiding_ = true;
  animation_->Reverse();
}

WidgetRef MessengerState::Build(BuildContext& context) {
  std::vector<WidgetRef> layers{widget().child};
  if (current_) {
    const SnackBarTheme& theme = Theme::Of(context).snack_bar;
    const SnackBar& bar = *current_;
    const EdgeInsets margin = bar.margin.value_or(theme.margin);
    // Remembered for the check in RoomsChanged.
    room_ = BottomRoom();
    const double a = curves::kEaseOutCubic.Transform(animation_->value());
    // The bar's own values win over the theme's. The shadow follows the elevation: 6 gives an
    // offset of 3 and a blur of 12.
    BoxDecoration look{
        .color = bar.background.value_or(theme.background.value_or(Color(0xFF323232))),
        .border = bar.border || theme.border
                      ? std::optional<Border>(Border::All(bar.border.value_or(*theme.border).color,
                                                          bar.border.value_or(*theme.border).width))
                      : std::nullopt,
        .border_radius = BorderRadius::Circular(bar.radius.value_or(theme.radius)),
        .shadows = {{.color = Color(0x33000000),
                     .offset = {0, theme.elevation / 2},
                     .blur_radius = theme.elevation * 2}}};
    // The bar rises from half its own height below its place while it fades in. A margin of 16
    // over a room of 56 puts its bottom edge 72 above the window's.
    layers.push_back(
        Positioned{.child = Opacity{.opacity = a,
                                    .child =
                                        FractionalTranslation{
                                            .fraction = {0, (1 - a) * 0.5},
                                            .child = Container{.child =
                                                                   DefaultTextStyle{
                                                                       .style = theme.content_style,
                                                                       .child = bar.content},
                                                               .padding = bar
                                                                              .padding.value_or(
                                                                                  theme.padding),
                                                               .decoration = look,
                                                               .key = kSnackBarKey},
                                            .key = bar.key}},
                   .left = margin.left,
                   .right = margin.right,
                   .bottom = margin.bottom + room_});
  }
  return Stack{.children = layers, .fit = StackFit::kExpand};
}

void SnackBarRoomState::InitState() {
  messenger_ = context().FindAncestorState<MessengerState>();
  // Without a messenger above, the widget just shows its child; the other methods test the pointer
  // for the same reason.
  if (!messenger_) return;
  messenger_->rooms_.push_back(this);
  messenger_->RoomsChanged();
}

void SnackBarRoomState::DidUpdateWidget(const SnackBarRoom& old) {
  if (messenger_ && old.bottom != widget().bottom) messenger_->RoomsChanged();
}

void SnackBarRoomState::Dispose() {
  if (!messenger_) return;
  std::erase(messenger_->rooms_, this);
  messenger_->RoomsChanged();
}

bool SnackBarRoomState::Shown() const {
  // Climbs the render tree from this widget: one active RenderOffstage on the way means it is not
  // painted, which is how the navigator hides covered pages. Without a render object the loop does
  // not run and the result is true.
  for (const RenderObject* r = context().render_object(); r; r = r->parent()) {
    const auto* offstage = dynamic_cast<const RenderOffstage*>(r);
    if (offstage && offstage->offstage) return false;
  }
  return true;
}

// The hint is a layer of the navigator, not a child of this widget, so it would stay on screen if
// it were not removed here.
void TooltipState::Dispose() {
  if (timer_) context().host()->time().Cancel(timer_);
  timer_ = 0;
  Hide();
}

void TooltipState::Show() {
  // Show runs from the timer, so the id is spent; on_enter starts no new wait while it is set.
  timer_ = 0;
  if (overlay_ || !mounted()) return;
  navigator_ = context().FindAncestorState<NavigatorState>();
  RenderObject* r = context().render_object();
  if (!navigator_ || !r) return;
  const Rect at = r->GlobalRect();
  const Size window = context().host()->viewport_size();
  const std::string message = widget().message;
  // Maps the child's centre to an alignment from -1 at the left edge to 1 at the right: 600 in a
  // window 800 wide gives 0.5. The hint thus leans toward its child yet stays between the side
  // margins.
  const double x =
      window.width > 0 ? std::clamp(at.center().dx / window.width * 2 - 1, -1.0, 1.0) : 0;
  // Position and text are copied, so the hint keeps what it had when it opened, even if the child
  // moves or the message changes. IgnorePointer keeps it from taking the pointer from what lies
  // below.
  overlay_ = navigator_->InsertOverlay([at, x, message](BuildContext&) -> WidgetRef {
    return Positioned{
        .child =
            Align{
                .alignment = {x, -1},
                .child = IgnorePointer{.child =
                                           Container{
                                               .child = Text{.text = message,
                                                             .style = {.color = Color(0xFFFFFFFF),
                                                                       .size = 12}},
                                               .padding = EdgeInsets::Symmetric(8, 4),
                                               .decoration =
                                                   BoxDecoration{.color = Color(0xE6616161),
                                                                 .border_radius = BorderRadius::Circular(
                                                                     4)}}},
                .key = "tooltip"},
        .left = 8,
        .top = at.bottom + 4,
        .right = 8};
  });
}

void TooltipState::Hide() {
  // Covers both stages: a wait still running is cancelled, and a hint already shown is removed.
  if (timer_) context().host()->time().Cancel(timer_);
  timer_ = 0;
  if (overlay_ && navigator_ && navigator_->mounted()) navigator_->RemoveOverlay(overlay_);
  overlay_ = 0;
}

WidgetRef TooltipState::Build(BuildContext&) {
  return Listener{.on_event =
                      [this](const PointerEvent& event) {
                        if (event.type != PointerEvent::Type::kDown) return;
                        // Set together with Hide, so a press also cancels a pending wait and
                        // on_enter cannot start another until on_exit clears the flag.
                        pressed_ = true;
                        Hide();
                      },
                  .child = MouseRegion{.child = widget().child,
                                       .on_enter =
                                           [this] {
                                             if (!timer_ && !overlay_ && !pressed_) {
                                               timer_ = context().host()->time().PostDelayed(
                                                   widget().wait, [this] { Show(); });
                                             }
                                           },
                                       .on_exit =
                                           [this] {
                                             pressed_ = false;
                                             Hide();
                                           }}};
}

}  // namespace lumitrove::ui
