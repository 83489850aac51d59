/*
 * Runs the root of the widget tree as a small state machine over the root controller: the
 * controller's listener triggers a rebuild, and each build reads the controller again to choose
 * the screen, the theme and the frame. Messages from the controller take a separate path, waiting
 * for the end of a frame before they reach the snack bar messenger. Callbacks that capture this
 * state also hold a weak reference to a shared flag, which disposal drops first, so a late call
 * does nothing.
 */
#include "app/root/lumitrove_app.h"

#include <algorithm>
#include <chrono>

#include "app/design/app_theme_scope.h"
#include "app/design/platform_messenger_scope.h"
#include "app/design/shared_controls.h"
#include "app/design/subscription_presentation.h"
#include "app/design/toolkit_themes.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "ui/async/scheduler.h"
#include "ui/async/spawn.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// The application keeps the proportions of a phone: wider windows show a centred column.
constexpr double kFrameWidth = 640;
// The room the home screen's subscription notice takes above the bottom.
constexpr double kNoticeHeight = 120;

// Whether the home screen shows its renewal notice for the library's subscription now.
bool NoticeShown(const ClientLibrary& library) {
  // Without a subscription session there is nothing to renew, so no room is kept for the notice.
  if (!library.awg2_session) return false;
  SubscriptionSessionView view{.status = library.awg2_session->status, .expires_at = std::nullopt};
  if (library.awg2_session->expires_at) {
    // The stored expiry is converted to the clock's own duration type; a session without an expiry
    // leaves the field empty and is judged with that.
    view.expires_at =
        std::chrono::time_point_cast<TimePoint::duration>(*library.awg2_session->expires_at);
  }
  return SubscriptionNoticePresentation::ForSession(view, ui::CurrentClock().WallNow()).has_value();
}

}  // namespace

// The message sink, the listener and the lifecycle observer are all in place before Start, so
// whatever the controller reports while starting already has a receiver.
void LumitroveAppState::InitState() {
  controller_ = AppRootController::Create(*widget().messenger, widget().options);
  std::weak_ptr<bool> alive = alive_;
  controller_->SetMessageSink([this, alive](const std::string& text, bool error) {
    if (alive.lock()) ShowMessage(text, error);
  });
  controller_listener_ = controller_->AddListener([this, alive] {
    if (alive.lock()) SetState();
  });
  ui::TreeHost* host = context().host();
  const std::optional<ui::AppLifecycleState> state = host->lifecycle_state();
  lifecycle_observer_ = host->AddLifecycleObserver([this, alive](ui::AppLifecycleState next) {
    if (alive.lock()) OnLifecycle(next);
  });
  // No state reported yet counts as the foreground.
  controller_->Start(!state || *state == ui::AppLifecycleState::kResumed);
}

// The flag goes first, which turns pending callbacks, including a queued notification, into
// no-ops. The observer and the listener are then detached, and the controller is disposed last,
// while the pointer to it is still held.
void LumitroveAppState::Dispose() {
  alive_.reset();
  context().host()->RemoveLifecycleObserver(lifecycle_observer_);
  controller_->RemoveListener(controller_listener_);
  controller_->Dispose();
}

void LumitroveAppState::OnLifecycle(ui::AppLifecycleState state) {
  // Only the resumed state counts as foreground; every other state the host reports puts the
  // controller in the background.
  controller_->SetForeground(state == ui::AppLifecycleState::kResumed);
}

void LumitroveAppState::ShowMessage(std::string text, bool error) {
  ui::TreeHost* host = context().host();
  std::weak_ptr<bool> alive = alive_;
  host->AddPostFrameCallback([this, alive, text = std::move(text), error] {
    // Checked again here because the frame may end after this state was disposed; a product
    // without a notification builder shows no message.
    if (!alive.lock() || !mounted() || !widget().screens.notification) return;
    ui::Element* element = messenger_key_.element();
    if (element == nullptr) return;
    // The static cast relies on the key being attached to a stateful element, as Build hands it to
    // the app widget; the dynamic cast then confirms the state's type.
    auto* messenger =
        dynamic_cast<ui::MessengerState*>(static_cast<ui::StatefulElement*>(element)->state());
    if (messenger == nullptr) return;
    // Hiding the current snack bar first lets the newest message take its place.
    messenger->HideCurrentSnackBar();
    messenger->ShowSnackBar(widget().screens.notification(text, error));
  });
  // A message can arrive while nothing needs redrawing, so a frame is requested for the callback
  // to follow.
  host->RequestFrame();
}

// The plain values are a snapshot taken at this call, while the callbacks look the controller up
// when they run. They hold it weakly, so a screen that keeps its handles does not prolong the
// controller's life; the gateway is a bare pointer into the controller and is valid only as long
// as it.
RootHandles LumitroveAppState::Handles() const {
  std::weak_ptr<AppRootController> weak = controller_;
  const auto root = [weak] { return weak.lock(); };
  return RootHandles{
      .messenger = widget().messenger,
      .session = controller_->LocalSession(),
      .accent_theme = controller_->AccentTheme(),
      .library_revision = controller_->library_revision(),
      .gateway = &controller_->gateway(),
      .registry = controller_->registry(),
      .update_controller = controller_->UpdateController(),
      .on_accent_theme_changed =
          [root](AppAccentTheme theme) {
            if (auto c = root()) c->SetAccentTheme(theme);
          },
      .on_import_result =
          [root](ImportResult result) { return root()->HandleImportResult(result); },
      .progress_message = controller_->progress_message(),
      .is_subscription_busy = [root] { return root() && root()->IsSubscriptionBusy(); },
      .on_refresh_servers = [root] { return root()->SyncSubscription(true); },
      .on_before_ping = [root] { return root()->SyncSubscription(false); },
      .on_select_profile = [root](std::string id) { return root()->SelectProfile(std::move(id)); },
      .on_remove_collection =
          [root](std::string group) { return root()->RemoveProfileCollection(std::move(group)); },
  };
}

ui::WidgetRef LumitroveAppState::RootScreen() const {
  const RootScreens& screens = widget().screens;
  // The keys make a switch replace the screen and its state.
  if (controller_->restoring()) {
    return StartupScreen{.key = "startup"};
  }
  const RootHandles handles = Handles();
  if (controller_->ImportRootWanted()) {
    // The builder runs later, so it captures its own copies of the screens and handles.
    return ui::Builder{
        .builder = [screens, handles](ui::BuildContext&) { return screens.import(handles); },
        .key = "import"};
  }
  return ui::Builder{
      .builder = [screens, handles](ui::BuildContext&) { return screens.shell(handles); },
      .key = "client"};
}

ui::WidgetRef LumitroveAppState::Frame(ui::BuildContext& context, ui::WidgetRef screen) const {
  const RootScreens& screens = widget().screens;
  ui::MediaData media = ui::MediaQuery::Of(context);
  // A window 1200 wide gives 640, one 400 wide stays 400. Screens below read this narrowed width
  // from the media query, so their layout matches the column and not the window.
  media.size.width = std::min(media.size.width, kFrameWidth);
  media.text_scale = 1.0;  // system text scaling is ignored
  // Mirrors the branches in RootScreen: true for the start-up and import screens, which have
  // neither the notice nor the shell's navigation. A new root screen must be considered in both
  // places.
  const bool plain_root = controller_->restoring() || controller_->ImportRootWanted();
  const bool notice = !plain_root && NoticeShown(controller_->library());

  // Snack bars stay above the update banner and, on the home screen, above its notice.
  ui::WidgetRef lifted = ui::Builder{[screens, notice, screen](ui::BuildContext& c) {
    // A builder is used because the padding must be read from a context below the update host.
    // With a banner padding of 50 and the notice shown, the bottom margin is 12 + 50 + 120 = 182.
    ui::ThemeData data = ui::Theme::Of(c);
    double bottom = 12;
    if (screens.update_overlay_padding) bottom += screens.update_overlay_padding(c);
    if (notice) bottom += kNoticeHeight;
    data.snack_bar.margin = {16, 8, 16, bottom};
    return ui::WidgetRef(ui::Theme{.data = data, .child = screen});
  }};
  // The update banner stands above the shell's navigation.
  const BottomNavPlacement bar =
      plain_root ? BottomNavPlacement{} : BottomNavPlacementFor(controller_->AccentTheme());
  // Without an update host the screen is used directly, with no banner around it.
  ui::WidgetRef hosted = screens.update_host
                             ? screens.update_host(controller_->UpdateController(), bar, lifted)
                             : lifted;
  // What every screen finds above it: the host's messenger and the profile library.
  ui::WidgetRef scoped = PlatformMessengerScope{
      .messenger = widget().messenger,
      .child = ClientRuntimeScope{.registry = controller_->registry(),
                                  .library_revision = controller_->library_revision(),
                                  .child = hosted}};
  // The background fills the whole window, while the column inside it is centred at the top.
  return ui::DecoratedBox{
      .decoration = ui::BoxDecoration{.color = ui::Theme::Of(context).scaffold_background},
      .child = ui::Align{
          .alignment = ui::Alignment::TopCenter(),
          .child = ui::SizedBox{
              .width = media.size.width,
              .child = AppThemeScope{.theme = controller_->AccentTheme(),
                                     .child = ui::MediaQuery{.data = media, .child = scoped}},
              .key = "desktop-phone-frame"}}};
}

ui::WidgetRef LumitroveAppState::Build(ui::BuildContext&) {
  // The themes follow the controller's accent, so a change of accent takes effect on the next
  // rebuild.
  const AppToolkitThemes& themes = ToolkitThemesFor(controller_->AccentTheme());
  return ui::App{
      .home = [this](ui::BuildContext&) { return RootScreen(); },
      .theme = themes.light,
      .dark_theme = themes.dark,
      .theme_mode = themes.mode,
      .theme_animation = 200ms,
      .builder = [this](ui::BuildContext& c, ui::WidgetRef child) { return Frame(c, child); },
      .title = "Lumitrove",
      .messenger_key = messenger_key_,
  };
}

}  // namespace lumitrove::app
