/*
 * Runs the root's life cycle and passes work between the library, the syncs and the activations.
 * Start listens for activation codes first and then spawns RestoreSession, which publishes the
 * stored library, configures presence and ends in one activation, one background sync or nothing.
 * The parts call back through the link and the lambdas given to them at construction. They share
 * one phase record, whose disposed flag silences notifications and messages. The coroutines hold
 * the root across their waits.
 */
#include "app/root/app_root_controller.h"

#include <memory>
#include <utility>
#include <variant>

#include "app/root/root_common.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

std::shared_ptr<AppRootController> AppRootController::Create(ui::BinaryMessenger& messenger,
                                                             Options options) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<AppRootController>(new AppRootController(messenger, std::move(options)));
}

// The lambdas given to `library_` and `syncs_` name members that are built later, so they may run
// only once construction is over. The initialisers also rely on the declaration order:
// `progress_message_`, `phase_` and `library_` come before the parts that take them.
AppRootController::AppRootController(ui::BinaryMessenger& messenger, Options options)
    : messenger_(messenger),
      options_(std::move(options)),
      api_(options_.transport ? options_.transport : DefaultAwg2HttpTransport(messenger),
           Awg2BaseAddress()),
      activation_links_(messenger),
      library_(messenger, Link(),
               {.saving = [this] { syncs_.LibrarySaving(); },
                .rolled_back = [this] { syncs_.UpdateMonitoring(); },
                .subscription_removed = [this] { activations_.Forget(); }}),
      gateway_(messenger, library_.registry()),
      syncs_(Link(), library_, api_, *progress_message_, [this] { activations_.StartQueued(); }),
      activations_(messenger, Link(), library_, syncs_, api_, *progress_message_) {}

// Called during construction, when no shared pointer owns the root yet. `hold` therefore calls
// shared_from_this only when a flow asks for it.
RootLink AppRootController::Link() {
  return RootLink{
      .phase = &phase_,
      .notify = [this] { Notify(); },
      .show_message = [this](const std::string& text, bool error) { ShowMessage(text, error); },
      .hold = [this] { return std::shared_ptr<const void>(shared_from_this()); }};
}

void AppRootController::Notify() {
  if (mounted()) NotifyListeners();
}

void AppRootController::ShowMessage(const std::string& text, bool error) {
  if (mounted() && message_sink_) message_sink_(text, error);
}

// A running first activation keeps the import screen even when the library already holds a session
// or profiles.
bool AppRootController::ImportRootWanted() const {
  const ClientLibrary& current = library();
  return activations_.first_activation() || (current.profiles.empty() && !current.awg2_session);
}

void AppRootController::Start(bool foreground) {
  phase_.foreground = foreground;
  update_controller_ = AppUpdateController::Create(options_.update_service(messenger_));
  update_controller_->SetForeground(phase_.foreground);
  ui::Spawn(update_controller_->Initialize());
  // The root owns the link bridge, so a strong pointer in its callback would form a cycle and keep
  // the root alive.
  std::weak_ptr<AppRootController> weak = weak_from_this();
  activation_links_.Listen([weak](std::string code) {
    if (std::shared_ptr<AppRootController> root = weak.lock()) {
      root->ReceiveActivationCode(std::move(code));
    }
  });
  ui::Spawn(RestoreSession());
}

ui::Future<void> AppRootController::RestoreSession() {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  ui::Future<ClientLibrary> reading = library_.ReadStored();
  ClientLibrary stored = co_await std::move(reading);
  if (!mounted()) co_return;
  // Read before `stored` is moved into the library below.
  accent_theme_ = AccentThemeFromName(stored.accent_theme);
  phase_.restoring = false;
  library_.SetLibrary(std::move(stored));  // from now on the import screen or the shell
  syncs_.UpdateMonitoring();
  progress_message_->set(syncs_.PreparationMessage());
  co_await library_.ConfigurePresence();
  if (!mounted()) co_return;
  ui::Future<std::optional<std::string>> asking = activation_links_.InitialCode();
  const std::optional<std::string> launch_code = co_await std::move(asking);
  if (!mounted()) co_return;
  // A code that arrived from a later launch meanwhile is newer than the launch code.
  std::optional<std::string> code = activations_.TakeQueuedCode();
  if (!code) code = launch_code;
  // At most one of the two starts. With neither a code nor a session, nothing is requested.
  if (code) {
    ui::Spawn(activations_.Report(*code));
  } else if (library().awg2_session) {
    ui::Spawn(syncs_.Sync(false));
  }
}

void AppRootController::SetForeground(bool resumed) {
  phase_.foreground = resumed;
  if (update_controller_) {
    update_controller_->SetForeground(phase_.foreground);
    if (phase_.foreground) update_controller_->HandleAppResumed();
  }
  syncs_.UpdateMonitoring();
  // No sync while the library is still being read: RestoreSession ends with its own, and a second
  // one would double the request.
  if (phase_.foreground && !phase_.restoring && mounted()) ui::Spawn(syncs_.Sync(false));
}

void AppRootController::Dispose() {
  if (phase_.disposed) return;
  // Set before the parts are closed, so that whatever their closing triggers finds the root
  // unmounted. Flows that still hold the root see the same flag after their waits.
  phase_.disposed = true;
  activation_links_.Cancel();
  api_.Close();
  progress_message_->Dispose();
  library_.Dispose();
  syncs_.Dispose();
  if (update_controller_) update_controller_->Dispose();
  ReleaseListeners();
}

// ---- the screens' callbacks ----

ui::Future<void> AppRootController::HandleImportResult(ImportResult result) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  if (const auto* activation = std::get_if<Awg2ActivationImport>(&result)) {
    ui::Future<void> activating = activations_.Activate(activation->code);
    co_await std::move(activating);
    co_return;
  }
  // A failed save throws at the await below, so the first activation is not ended and no success
  // message appears.
  ui::Future<void> adding = library_.AddProfile(std::get<AwgClientProfile>(std::move(result)));
  co_await std::move(adding);
  if (!mounted()) co_return;
  activations_.EndFirstActivation();
  Notify();
  ShowMessage("Профиль добавлен");
}

void AppRootController::SetAccentTheme(AppAccentTheme theme) {
  accent_theme_ = theme;
  Notify();
  // The theme is already applied and announced here. Saving works on a copy of the library that
  // differs only in the theme name.
  ui::Spawn(SaveTheme(library().CopyWith({.accent_theme = std::string(AccentThemeName(theme))})));
}

ui::Future<void> AppRootController::SaveTheme(ClientLibrary library) {
  const std::shared_ptr<AppRootController> self = shared_from_this();
  bool failed = false;
  try {
    ui::Future<void> saving = library_.Save(std::move(library));
    co_await std::move(saving);
  } catch (const std::exception&) {
    failed = true;
  }
  // The chosen theme stays in effect for this run.
  if (failed) ShowMessage("Не удалось сохранить тему. Выберите её ещё раз.", true);
}

}  // namespace lumitrove::app
