/*
 * Builds the profile tab and keeps its traffic figure fresh. InitState() reads at once and starts
 * a periodic timer; each tick goes through RefreshTraffic(), which starts ReadTraffic() in the
 * task group unless one is still out, and a successful answer rebuilds the tab through SetState().
 * The counts and the subscription come from the library in the scope above, so they follow its
 * revision as well. Dispose() must end both the timer and the task group, as both lead back into
 * this state.
 */
#include "app/screens/shell/profile_screen.h"

#include <chrono>
#include <string>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/parsing/unicode_text.h"
#include "app/design/app_theme_scope.h"
#include "app/design/legible_ink.h"
#include "app/design/material_surfaces.h"
#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/design/subscription_cards.h"
#include "app/design/subscription_presentation.h"
#include "app/screens/home/session_view.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "app/screens/shell/profile_traffic.h"
#include "app/screens/shell/settings_screen.h"
#include "app/screens/shell/shell_buttons.h"
#include "app/screens/update/update_card.h"
#include "ui/async/scheduler.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::app {

using ui::WidgetRef;

WidgetRef ProfileHero::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // Trim() only decides the choice: an e-mail of nothing but blanks gives way to the display name,
  // while any other is shown as stored.
  const std::string name = Trim(session.email).empty() ? session.display_name : session.email;
  ui::DecorationRef card;
  ui::DecorationRef note;
  // Both branches fill the same two decorations, so the layout below is shared: the card with
  // radius 26 and the storage note inside it with radius 16.
  if (p.tactile) {
    card = Surface(*p.tactile, 26);
    note = Surface(*p.tactile, 16, CrystalSurfaceRole::kRow);
  } else {
    ui::BoxDecoration flat;
    flat.gradient = ui::Gradient::Linear(ui::Alignment::TopLeft(), ui::Alignment::BottomRight(),
                                         p.SurfaceGradient(), {0, 0.42, 1});
    flat.border = ui::Border::All(p.line, 1);
    flat.border_radius = ui::BorderRadius::Circular(26);
    card = flat;
    note = FlatBox(p.chip, p.line, 16);
  }
  const WidgetRef account = ui::Row{
      .children = {UserAvatar{.initials = session.initials()}, ui::SizedBox{.width = 14},
                   ui::Expanded{.child = ui::Text{.text = name,
                                                  .style = ControlText(20, 900, p.ink, 1.2),
                                                  .max_lines = 2,
                                                  .overflow = ui::TextOverflow::kEllipsis}}}};
  const WidgetRef storage = ui::Container{
      .child = ui::Row{.children = {ui::Icon{
                                        .icon = ui::icons::kLockOutline,
                                        .size = 20,
                                        .color = AccentInk(p, ui::Theme::Of(context).color_scheme)},
                                    ui::SizedBox{.width = 10},
                                    ui::Expanded{.child = ui::Column{.children = {ui::Text{.text = "Локальное хранилище",
                                                                                           .style = ControlText(
                                                                                               13, 900, p.ink)},
                                                                                  ui::Text{.text = "Профили зашифрованы",
                                                                                           .style = ControlText(
                                                                                               12,
                                                                                               600, p.muted)}},
                                                                     .cross_axis_alignment =
                                                                         ui::CrossAxisAlignment::
                                                                             kStart,
                                                                     .main_axis_size =
                                                                         ui::MainAxisSize::kMin,
                                                                     .spacing = 2}}}},
      .padding = ui::EdgeInsets::Symmetric(12, 10),
      .decoration = note};
  return ui::Container{
      .child = ui::Column{.children = {account, ui::SizedBox{.height = 14}, storage},
                          .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                          .main_axis_size = ui::MainAxisSize::kMin},
      .padding = ui::EdgeInsets::All(16),
      .decoration = card,
      .key = key};
}

void ProfileScreenState::InitState() {
  // The first tick comes a full period later; without this call the tab would show its initial
  // zero until then.
  RefreshTraffic();
  traffic_timer_ = ui::Timer::Periodic(kTrafficRefreshPeriod, [this] { RefreshTraffic(); });
}

void ProfileScreenState::Dispose() {
  // The timer is cancelled first: a tick after the reset would reach tasks_ as a null pointer in
  // RefreshTraffic().
  traffic_timer_.Cancel();
  tasks_.reset();
}

void ProfileScreenState::RefreshTraffic() {
  // A read the tunnel side is slow to answer is not stacked with more of the same.
  if (reading_ || !widget().messenger) return;
  // Set before the task is spawned and cleared by ReadTraffic() once the answer or the failure is
  // in. If an answer takes 7 seconds, the ticks at 2, 4 and 6 seconds return early and the one at
  // 8 starts the next read.
  reading_ = true;
  tasks_->Spawn(ReadTraffic());
}

ui::Future<void> ProfileScreenState::ReadTraffic() {
  std::optional<VpnConnectionSnapshot> read;
  try {
    // Find() fits here because this runs from InitState() and the timer, outside a build, where no
    // dependency is to be registered. The controller is a temporary, yet it lives until the whole
    // co_await expression ends, so it is there while the answer is awaited.
    read = co_await NativeVpnController(*widget().messenger, ClientRuntimeScope::Find(context()))
               .Status();
  } catch (...) {
    // A failed read keeps what the tab showed.
  }
  // Reached after a failure too; left set, it would stop every later read of this tab.
  reading_ = false;
  // The tab may have left the tree during the wait, so mounted() is asked before SetState().
  if (read && mounted()) SetState([&] { traffic_ = *read; });
}

void ProfileScreenState::ShowProfileSettings() {
  // The route captures copies instead of this state, so its builder does not rely on the tab still
  // being there. It keeps the values of the moment of the tap; the messenger is a bare pointer and
  // has to outlive the page.
  ui::Navigator::Of(context()).Push(std::make_shared<ui::PageRoute>(
      [theme = widget().accent_theme, changed = widget().on_accent_theme_changed,
       messenger = widget().messenger](ui::BuildContext&) -> WidgetRef {
        return ProfileSettingsScreen{
            .accent_theme = theme, .on_accent_theme_changed = changed, .messenger = messenger};
      }));
}

WidgetRef ProfileScreenState::Build(ui::BuildContext& context) {
  const AppPalette p = PaletteOf(context);
  const ui::MediaData& media = ui::MediaQuery::Of(context);
  const ClientLibrary& library = ClientRuntimeScope::Of(context).library();
  // Taken anew in each build, so the expiry also moves on with the rebuilds that successful
  // traffic reads cause.
  const TimePoint now = ui::CurrentClock().WallNow();
  // Empty when there is no expiry to present; then the tile below says so and the card is left
  // out.
  const std::optional<SubscriptionExpiryPresentation> expiry =
      SubscriptionExpiryPresentation::ForSession(SessionViewOf(library.awg2_session), now);

  std::vector<WidgetRef> items;
  items.push_back(LumitroveHeader{
      .title = "Профиль",
      .settings_button = SettingsIconButton{.on_tap = [this] { ShowProfileSettings(); },
                                            .key = kProfileSettingsButtonKey}});
  items.push_back(ProfileHero{.session = widget().session});
  items.push_back(ui::Row{
      .children = {ui::Expanded{.child = InfoTile{.label = "Профилей",
                                                  .value = std::to_string(library.profiles.size()),
                                                  .key = kProfileCountKey}},
                   ui::SizedBox{.width = 12},
                   ui::Expanded{.child = InfoTile{.label = "Подписка",
                                                  .value = expiry ? expiry->badge : "Не добавлена",
                                                  .key = kProfileSubscriptionKey}}},
      .cross_axis_alignment = ui::CrossAxisAlignment::kStretch});
  if (expiry) items.push_back(SubscriptionExpiryCard{.presentation = *expiry});
  // On the image-based materials the button sits on the row surface in the text colour.
  const bool reference = p.tactile && p.tactile->UsesReferenceLayout();
  // With no on_add_configuration the button gets an empty on_tap and is drawn inactive, whichever
  // style is chosen here.
  items.push_back(
      ShellButton{.label = "Добавить конфигурацию",
                  .icon = ui::icons::kAdd,
                  .on_tap = widget().on_add_configuration,
                  .style = reference ? ShellButtonStyle::kOutlined : ShellButtonStyle::kFilled,
                  .height = 58,
                  .key = kProfileAddConfigurationKey});
  items.push_back(InfoTile{.label = "Трафик текущего сеанса",
                           .value = TrafficText(traffic_),
                           .key = kProfileTrafficKey});
  // Added only with a controller; an empty item would still take the list's spacing of 12.
  if (widget().update_controller) {
    items.push_back(ProfileUpdateCard{.controller = widget().update_controller});
  }
  // The last card stays 19 clear of the shell's bar and the update banner above it.
  const double bottom = media.padding.bottom + BottomNavPlacementFor(p.tactile).top() + 19 +
                        AppUpdateOverlayScope::PaddingOf(context);
  return ui::ListView{.children = items, .padding = {24, 8, 24, bottom}, .spacing = 12};
}

}  // namespace lumitrove::app
