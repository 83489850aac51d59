/*
 * Hosts the home tab as a state object that owns the controller and a stateless layout that draws
 * the controller's current values. A tap travels from the layout's callbacks into the controller,
 * whose change listener calls SetState, so the next Build reads the new values into a fresh
 * HomeLayout. The state also supplies a snack bar and a removal dialog when the root gave none,
 * and forwards lifecycle changes and library revisions. The registry must be taken before the
 * controller is built and held until it is destroyed, because the controller refers to it.
 */
#include "app/screens/home/home_screen.h"

#include <any>
#include <utility>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/legible_ink.h"
#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/design/subscription_cards.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/home/session_view.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "app/screens/update/update_card.h"
#include "ui/async/future.h"
#include "ui/async/scheduler.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;

constexpr char kPingTooltip[] = "Пинг до входного сервера без отключения VPN";
// The air between the list's last row and the top of the shell's navigation bar.
constexpr double kAirAboveBar = 13;
// Between the list's end and the renewal notice under it.
constexpr double kNoticeGap = 8;
// How far above what ends the list (the renewal notice, a material's floating bar) the rows
// that go on beyond it fade out.
constexpr double kListFade = 40;

// The builder runs long after this call has returned, so it captures by value; p is a reference,
// but the capture copies the palette it refers to.
WidgetRef DialogButton(const AppPalette& p, ui::Key key, std::string label, ui::Color color,
                       std::function<void()> on_tap) {
  return ui::Pressable{
      .on_tap = std::move(on_tap),
      .builder = [=](ui::BuildContext&, const ui::PressState& state) -> WidgetRef {
        // The height is fixed at 44 and the width grows from 64, so a short label still gets a
        // full tap area. The fill is fully transparent until the button is pressed or hovered.
        return ui::Container{
            .child =
                ui::Center{.child = ui::Text{.text = label, .style = ControlText(14, 800, color)}},
            .constraints = ui::BoxConstraints{64, ui::kInfinity, 44, 44},
            .padding = ui::EdgeInsets::Symmetric(12, 0),
            .color = state.pressed || state.hovered ? p.chip : ui::Color(0x00000000)};
      },
      .key = std::move(key)};
}

// The removal's red, legible on the dialog: a material's grain runs lighter and darker than the
// fill below it, so the red keeps a margin there.
ui::Color DangerInk(const AppPalette& p) {
  return DangerInkOn(PopupFill(p), p.tactile ? 5.5 : 4.5);
}

// The question before a group goes: pops true for "Удалить", false for "Отмена".
WidgetRef RemovalDialog(ui::BuildContext& context, const RemovalConfirmation& confirmation) {
  const AppPalette p = PaletteOf(context);
  const ui::ColorScheme& scheme = ui::Theme::Of(context).color_scheme;
  // The taps come after this function has returned, so the button lambdas hold the dialog's
  // context by pointer; it must stay alive as long as the buttons can be tapped.
  ui::BuildContext* dialog = &context;
  // Pop has to be given a plain bool: ConfirmRemoval reads the result with any_cast<bool>, which
  // matches the exact type, so a value of another type would count as a no.
  const WidgetRef buttons =
      ui::Row{.children = {DialogButton(p, kRemovalCancelKey, "Отмена", AccentInk(p, scheme),
                                        [dialog] { ui::Navigator::Of(*dialog).Pop(false); }),
                           DialogButton(p, kRemovalConfirmKey, "Удалить", DangerInk(p),
                                        [dialog] { ui::Navigator::Of(*dialog).Pop(true); })},
              .main_axis_alignment = ui::MainAxisAlignment::kEnd,
              .spacing = 8};
  // The minimum main size makes the column as tall as its content; otherwise the dialog would
  // stretch towards the window's height.
  const WidgetRef body = ui::Column{
      .children = {ui::Text{.text = confirmation.title, .style = ControlText(18, 900, p.ink)},
                   ui::SizedBox{.height = 10},
                   ui::Text{.text = confirmation.text,
                            .style = ControlText(13.5, 500, p.muted, 1.35)},
                   ui::SizedBox{.height = 14}, buttons},
      .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
      .main_axis_size = ui::MainAxisSize::kMin};
  // The 24 of padding lies inside the 360 limit, so the panel is at most 360 - 2 * 24 = 312 wide
  // and its text at most 312 - 2 * 18 = 276. The height has no limit of its own.
  return ui::Center{
      .child = ui::ConstrainedBox{
          .constraints = {0, 360, 0, ui::kInfinity},
          .child = ui::Padding{
              .padding = ui::EdgeInsets::All(24),
              .child = ui::Container{.child = ui::Container{.child = body,
                                                            .padding = ui::EdgeInsets::All(18),
                                                            .decoration = PopupMaterial(p, 20)},
                                     .decoration = PopupBox(p, 20)}}}};
}

}  // namespace

// Needs a ClientRuntimeScope above the screen and a non-null native side, as both are dereferenced
// here. The revision handed to the constructor is the baseline; DidUpdateWidget reports later
// ones.
void HomeScreenState::InitState() {
  registry_ = ClientRuntimeScope::Find(context());
  controller_ = std::make_unique<HomeController>(*widget().native, *registry_,
                                                 WithOwnPresentation(widget().callbacks),
                                                 widget().library_revision);
  // The listener holds a bare this, so the controller must not outlive the state; Dispose destroys
  // it.
  controller_->SetListener([this] { SetState(); });
  // Without a host the observer id stays 0, which Dispose reads as nothing to remove.
  if (ui::TreeHost* host = context().host()) {
    lifecycle_observer_ = host->AddLifecycleObserver(
        [this](ui::AppLifecycleState state) { controller_->LifecycleChanged(state); });
  }
  // Started last, so that changes made while starting already find the listener in place.
  controller_->Start();
}

// Only the revision is passed on to the running controller. It keeps the native side and callbacks
// given in InitState, while progress_message and on_open_account are read from the current widget
// at each Build.
void HomeScreenState::DidUpdateWidget(const HomeScreen& old) {
  if (widget().library_revision != old.library_revision) {
    controller_->LibraryRevisionChanged(widget().library_revision);
  }
}

// The observer goes first, because its lambda dereferences controller_, which is null after the
// reset.
void HomeScreenState::Dispose() {
  if (lifecycle_observer_ != 0) {
    if (ui::TreeHost* host = context().host()) host->RemoveLifecycleObserver(lifecycle_observer_);
  }
  // registry_ is still held here, so the controller's reference to it stays valid through its
  // destructor.
  controller_.reset();
}

// Fills only the callbacks that were left empty, so one supplied by the root wins. It works on its
// own copy and leaves the widget's callbacks as they were.
HomeCallbacks HomeScreenState::WithOwnPresentation(HomeCallbacks callbacks) {
  if (!callbacks.show_notice) {
    callbacks.show_notice = [this](std::string text) {
      // Checked before context() is used, since the state may no longer be in the tree. With no
      // messenger above the screen the notice is dropped silently.
      if (!mounted()) return;
      auto* messenger = context().FindAncestorState<ui::MessengerState>();
      if (!messenger) return;
      messenger->ShowSnackBar(
          ui::SnackBar{.content = ui::Text{.text = std::move(text)}, .duration = 4s});
    };
  }
  if (!callbacks.confirm_removal) {
    callbacks.confirm_removal = [this](RemovalConfirmation confirmation) {
      return ConfirmRemoval(std::move(confirmation));
    };
  }
  return callbacks;
}

// Turns the dialog's callback into a future. The completer is shared because the result callback
// outlives this call.
ui::Future<bool> HomeScreenState::ConfirmRemoval(RemovalConfirmation confirmation) {
  auto answer = std::make_shared<ui::Completer<bool>>();
  // With nowhere to show the question the answer is no: the group is kept, and the caller's future
  // still completes instead of waiting forever.
  if (!mounted() || !context().FindAncestorState<ui::NavigatorState>()) {
    answer->Complete(false);
    return answer->future();
  }
  // The confirmation is captured by value, because the builder may run after this function's
  // parameter is gone.
  ui::ShowDialog(
      context(),
      [confirmation](ui::BuildContext& dialog) { return RemovalDialog(dialog, confirmation); },
      [answer](std::any result) {
        // Dismissing the dialog counts as no.
        const bool* yes = std::any_cast<bool>(&result);
        // The pointer form of any_cast gives null instead of throwing, so an empty result and an
        // explicit false both end as false; only a true passes.
        answer->Complete(yes && *yes);
      });
  return answer->future();
}

// Reads everything afresh, keeping no copy between builds. The groups come from the library and
// the controller's locations together, so a change in either shows at the next build.
WidgetRef HomeScreenState::Build(ui::BuildContext& context) {
  HomeController& home = *controller_;
  const ClientLibrary& library = ClientRuntimeScope::Of(context).library();
  // The renewal notice is judged by the wall clock at build time, while the cards get the
  // controller's own now; the passing of time alone changes neither until something rebuilds the
  // screen.
  return HomeLayout{
      .shown_location = home.ShownLocation(),
      .snapshot = home.snapshot(),
      .can_interrupt = home.CanInterrupt(),
      .refreshing = home.LoadingLocations() || home.RefreshingServers(),
      .pinging = home.pinging(),
      .ping_enabled = home.PingEnabled(),
      .groups = GroupLocationsBySubscription(library, home.locations()),
      .collapsed_groups = home.CollapsedGroups(),
      .selected_profile_id = home.SelectedProfileId(),
      .removing_group_id = home.RemovingGroupId(),
      .can_remove_groups = home.CanRemoveGroups(),
      .now = home.now(),
      .progress_message = widget().progress_message,
      .renewal_notice = SubscriptionNoticePresentation::ForSession(
          SessionViewOf(library.awg2_session), ui::CurrentClock().WallNow()),
      .on_toggle_protection = [this] { controller_->ToggleProtection(); },
      .on_refresh_servers = [this] { controller_->RefreshServers(); },
      .on_ping = [this] { controller_->RefreshPing(); },
      .on_toggle_group = [this](std::string id) { controller_->ToggleGroup(id); },
      .on_remove_group =
          [this](LocationSubscriptionGroup group) { controller_->RemoveCollection(group); },
      .on_select_location = [this](std::string id) { controller_->SelectProfile(id); },
      .on_open_account = widget().on_open_account};
}

// Collects the rows once, then places them in one of three frames: a flat theme without a notice,
// a material without a notice, or a list with the notice below it. In the last one the end of the
// rows stands 8 + 8 = 16 above the notice, as the gap is applied both inside the list and over the
// notice.
WidgetRef HomeLayout::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const ui::MediaData& media = ui::MediaQuery::Of(context);

  std::vector<WidgetRef> children;
  // A flat theme has no tactile part and so keeps the header; only a material with the reference
  // layout goes without it.
  if (!(p.tactile && p.tactile->UsesReferenceLayout())) {
    children.push_back(LumitroveHeader{.title = "Lumitrove"});
  }
  children.push_back(ConnectionHero{.location = shown_location,
                                    .snapshot = snapshot,
                                    .on_toggle = on_toggle_protection,
                                    .can_interrupt = can_interrupt});
  children.push_back(SectionHeader{
      .title = "Локации",
      .trailing = ui::Row{
          .children = {RefreshServersButton{.refreshing = refreshing, .on_tap = on_refresh_servers},
                       ui::SizedBox{.width = 8},
                       ui::Tooltip{.message = kPingTooltip,
                                   .child = PingButton{.pinging = pinging,
                                                       .enabled = ping_enabled,
                                                       .on_tap = on_ping}}},
          .main_axis_size = ui::MainAxisSize::kMin}});
  // An empty message counts as no progress, so it neither draws a blank notice nor suppresses the
  // empty-list notice further down.
  const bool preparing = progress_message && !progress_message->empty();
  if (preparing) children.push_back(SubscriptionPreparationNotice{.message = *progress_message});

  for (const LocationSubscriptionGroup& group : groups) {
    std::function<void()> remove;
    // When one of the conditions fails, remove stays empty, which is how the card learns that it
    // may not offer removal. The lambda copies the group, since the tap comes after this loop.
    if (group.removable && can_remove_groups && on_remove_group) {
      remove = [on_remove = on_remove_group, group] { on_remove(group); };
    }
    // The set holds folded ids, so a group not seen before starts expanded. An empty
    // removing_group_id compares unequal to every id, so no card is marked while nothing is being
    // removed.
    children.push_back(SubscriptionLocationsCard{.group = group,
                                                 .expanded = collapsed_groups.count(group.id) == 0,
                                                 .on_toggle_expanded =
                                                     [on_toggle = on_toggle_group, id = group.id] {
                                                       // The card gets a non-empty function even if the
                                                       // layout has no toggle callback, so the check has to
                                                       // happen at the tap.
                                                       if (on_toggle) on_toggle(id);
                                                     },
                                                 .on_remove = std::move(remove),
                                                 .on_select_location = on_select_location,
                                                 .selected_profile_id = selected_profile_id,
                                                 .pinging = pinging,
                                                 .now = now,
                                                 .removing = removing_group_id == group.id,
                                                 .on_open_account = on_open_account});
  }
  if (groups.empty() && !preparing) children.push_back(EmptyLocationsNotice{});

  // The last rows stay clear of the shell's bar and the update banner.
  const double overlay = AppUpdateOverlayScope::PaddingOf(context);
  const double bar_top = BottomNavPlacementFor(p.tactile).top();
  // With no bottom inset and no banner this is bar_top + 13; a bar_top of 79 would give 92.
  const double above_bar = media.padding.bottom + bar_top + kAirAboveBar + overlay;
  if (!renewal_notice && !p.tactile) {
    // A flat theme's bar has no surface: the rows scroll on beneath it into the shell's fade.
    return CyberBackground{
        .child = ui::ListView{
            .children = children, .padding = {23, 8, 23, above_bar}, .spacing = 12, .key = key}};
  }
  // The outer padding already takes bar_top, so the list's own padding subtracts it; counted
  // twice, it would leave a gap of the bar's height under the last row. With no inset or banner
  // the inner part is just the 13 of air.
  if (!renewal_notice) {
    // A material's bar floats on the plain page: the list ends at the bar's top and its rows
    // fade out there, so none shows beside or below the bar and nothing is painted there.
    return CyberBackground{
        .child = ui::Padding{.padding = {0, 0, 0, bar_top},
                             .child = ui::ListView{.children = children,
                                                   .padding = {23, 8, 23, above_bar - bar_top},
                                                   .spacing = 12,
                                                   .trailing_fade = kListFade,
                                                   .key = key}}};
  }
  // The notice stays until the subscription is renewed, so it takes its own room under the
  // list instead of hiding the rows behind it; it stands on the bar's room rather than at the
  // window's edge, where the shell's bar would cover it.
  return CyberBackground{
      .child = ui::Column{
          .children = {ui::Expanded{.child = ui::ListView{.children = children,
                                                          .padding = {23, 8, 23, kNoticeGap},
                                                          .spacing = 12,
                                                          .trailing_fade = kListFade,
                                                          .key = key}},
                       ui::Padding{
                           .padding = {23, kNoticeGap, 23, above_bar},
                           .child = SubscriptionRenewalNotice{.presentation = *renewal_notice}}},
          .cross_axis_alignment = ui::CrossAxisAlignment::kStretch}};
}

}  // namespace lumitrove::app
