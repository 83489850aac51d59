/*
 * Runs the import flow behind a link field, a paste button and a file picker, and turns the
 * outcome into state the view reads back. Field and clipboard text meet in ConsumeInput, which
 * sorts it into an activation code or a configuration; picked files go straight to CompleteConfig.
 * Both ways end in Finish, which hands the result to the application and waits for it. working_
 * admits one import at a time and must be cleared on failure and on a success that keeps the page
 * open. Failures travel up as exceptions and become one line of text in EndWithError.
 */
#include "app/screens/import/import_controller.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/core/parsing/activation_input.h"
#include "app/core/parsing/awg_config_parser.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/screens/import/import_text.h"
#include "ui/async/invoke_method.h"
#include "ui/async/scheduler.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

constexpr char kEnterLink[] = "Введите ссылку подписки";
constexpr char kDamagedLink[] = "Ссылка подписки повреждена или скопирована не полностью";
constexpr char kUnsupportedFormat[] =
    "Этот формат подписки пока не поддерживается. Загрузите файл .conf или вставьте готовую "
    "конфигурацию из буфера.";
constexpr char kNotRecognised[] = "Конфигурация не распознана";
constexpr char kActivationFailed[] = "Не удалось добавить подписку. Попробуйте ещё раз.";
constexpr char kClipboardFailed[] = "Не удалось прочитать буфер обмена. Вставьте ссылку в поле.";
constexpr char kClipboardEmpty[] = "В буфере обмена нет конфигурации";
constexpr char kFileFailed[] = "Не удалось открыть файл";
constexpr char kConnecting[] = "Подключаем подписку…";

// The application's handling of a result goes on when the screen goes first (a closed page must
// not cancel the activation it started); its failure is then the application's to report.
ui::Future<void> RunToItsEnd(ui::Future<void> operation) {
  try {
    // Finish awaits the same future, so while the controller lives the failure dropped here still
    // reaches the error line.
    co_await operation;
  } catch (...) {
  }
}

// The text a failed import shows. A service error shows the text meant for the user, a format
// error its own message, anything else the flow's fixed text.
std::string FailureText(const std::exception_ptr& error, const std::string& fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const Awg2ApiException& e) {
    return e.PublicMessage();
  } catch (const FormatError& e) {
    return e.message();
  } catch (...) {
  }
  return fallback;
}

}  // namespace

ImportController::ImportController(ImportSides sides, ImportViewHooks view, bool close_on_finish)
    : sides_(std::move(sides)), view_(std::move(view)), close_on_finish_(close_on_finish) {}

ImportController::~ImportController() = default;

bool ImportController::ControlsBusy() const {
  return working_ || (sides_.is_subscription_busy && sides_.is_subscription_busy());
}

bool ImportController::FieldHoldsCode() const {
  return ParseAwg2ActivationInput(field_text_).has_value();
}

std::string ImportController::MainButtonText() const {
  if (ControlsBusy()) {
    // The wording follows the kind of work: a configuration being added sets working_ without
    // activating_, so it reads as a profile unless the application reports subscription work of
    // its own.
    const bool subscription =
        activating_ || (sides_.is_subscription_busy && sides_.is_subscription_busy());
    return subscription ? "Добавляем подписку…" : "Добавляем профиль…";
  }
  if (error_) return "Повторить";
  return FieldHoldsCode() ? "Активировать подписку" : "Добавить подписку";
}

ImportButtonIcon ImportController::MainButtonIcon() const {
  if (ControlsBusy()) return ImportButtonIcon::kSpinner;
  return FieldHoldsCode() ? ImportButtonIcon::kVerified : ImportButtonIcon::kAddLink;
}

std::optional<std::string> ImportController::ProgressText(
    const std::optional<std::string>& progress) const {
  const bool external = sides_.is_subscription_busy && sides_.is_subscription_busy();
  if (!(working_ && activating_) && !external) return std::nullopt;
  if (progress && !IsBlank(*progress)) return *progress;
  return kConnecting;
}

void ImportController::SubscriptionChanged(std::string text) {
  // Every change restarts the pause: a code typed at 0 ms and touched at 100 ms imports at 250 ms,
  // not at 150 ms.
  auto_import_timer_.Cancel();
  field_text_ = std::move(text);
  if (working_) return;
  error_.reset();
  Notify();
  const std::optional<std::string> code = ParseAwg2ActivationInput(field_text_);
  if (!code || code == last_activated_code_) return;
  auto_import_timer_ = ui::Timer::OneShot(kAutoImportDelay, [this, code] {
    // Typing may have gone on in the meantime without changing the code (spaces around it).
    if (working_ || ParseAwg2ActivationInput(field_text_) != code) return;
    ImportSubscription();
  });
}

void ImportController::ImportSubscription() {
  auto_import_timer_.Cancel();
  if (working_) return;
  const std::string trimmed = Trim(field_text_);
  if (trimmed.empty()) {
    error_ = kEnterLink;
    Notify();
    return;
  }
  tasks_.Spawn(ConsumeInput(trimmed, /*subscription_only=*/true));
}

// The text is taken by value because the coroutine suspends while the application works, and a
// reference could outlive the caller's string.
ui::Future<void> ImportController::ConsumeInput(std::string text, bool subscription_only) {
  auto_import_timer_.Cancel();
  if (working_) co_return;
  const std::optional<std::string> code = ParseAwg2ActivationInput(text);
  // One screen never activates the same code twice.
  if (code && code == last_activated_code_) co_return;
  working_ = true;
  activating_ = code.has_value();
  error_.reset();
  Notify();

  std::exception_ptr failure;
  try {
    // The order matters: a whole code wins, then text that resembles an activation is reported as
    // damaged, and only then may pasted text count as a configuration. A web address without a
    // code ends in the last branch even when pasted.
    if (code) {
      ui::Future<void> activation = Finish(Awg2ActivationImport{*code});
      co_await activation;
    } else if (LooksLikeActivation(text)) {
      throw FormatError(kDamagedLink);
    } else if (!subscription_only && !LooksLikeUrl(text)) {
      ui::Future<void> config = CompleteConfig(std::move(text), std::string());
      co_await config;
    } else {
      throw FormatError(kUnsupportedFormat);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // After a success no member is touched, since Finish may have asked the view to close the page.
  if (!failure) co_return;
  std::string fallback = kNotRecognised;
  if (code) fallback = kActivationFailed;
  EndWithError(FailureText(failure, fallback));
}

ui::Future<void> ImportController::CompleteConfig(std::string text, std::string preferred_name) {
  const Instant now =
      std::chrono::time_point_cast<std::chrono::microseconds>(ui::CurrentClock().WallNow());
  // Parse runs before Finish is called, so text the parser refuses throws here and nothing reaches
  // the application.
  ui::Future<void> handed = Finish(AwgConfigParser::Parse(text, preferred_name, now));
  co_await handed;
}

ui::Future<void> ImportController::Finish(ImportResult result) {
  // No conditional expressions with temporaries in coroutines: g++ 12 destroys them twice.
  std::optional<std::string> code;
  if (const auto* activation = std::get_if<Awg2ActivationImport>(&result)) code = activation->code;
  ui::Future<void> handed = sides_.on_import_result(std::move(result));
  // Spawned outside tasks_, so this waiter stays when the controller goes; the co_await below
  // belongs to the controller's task and ends with it.
  ui::Spawn(RunToItsEnd(handed));
  co_await handed;
  // Remembered only after a success, so a code whose activation failed can be submitted again.
  if (code) last_activated_code_ = code;
  if (close_on_finish_) {
    // working_ stays set here, so the page being closed accepts no further import, and nothing is
    // read from the controller after the hook.
    if (view_.close) view_.close();
    co_return;
  }
  working_ = false;
  activating_ = false;
  Notify();
}

void ImportController::Paste() {
  // The read does not count as working_, so it needs a flag of its own to keep a second paste from
  // starting another read.
  if (working_ || reading_clipboard_) return;
  auto_import_timer_.Cancel();
  reading_clipboard_ = true;
  tasks_.Spawn(ReadClipboard());
}

ui::Future<void> ImportController::ReadClipboard() {
  std::optional<std::string> text;
  bool failed = false;
  try {
    // The call itself sits inside the try, so an exception thrown before any future exists ends
    // like a failed or overdue read.
    ui::Future<std::optional<std::string>> read =
        ui::Timeout(sides_.read_clipboard(), kClipboardReadLimit);
    text = co_await read;
  } catch (...) {
    failed = true;
  }
  // Cleared on every way out, so that a failed read leaves the button usable.
  reading_clipboard_ = false;
  if (failed) {
    error_ = kClipboardFailed;
    Notify();
    co_return;
  }
  const std::string content = text.value_or("");
  const std::string trimmed = Trim(content);
  if (trimmed.empty()) {
    error_ = kClipboardEmpty;
    Notify();
    co_return;
  }
  if (ParseAwg2ActivationInput(content) || LooksLikeActivation(content) || LooksLikeUrl(content)) {
    // The user sees the link that is being imported.
    field_text_ = trimmed;
    if (view_.place_in_field) view_.place_in_field(trimmed);
  }
  ui::Future<void> consumed = ConsumeInput(content, /*subscription_only=*/false);
  co_await consumed;
}

void ImportController::PickFile() {
  if (working_) return;
  auto_import_timer_.Cancel();
  // Claimed before the picker opens, so the other import actions are refused while the user
  // chooses a file.
  working_ = true;
  activating_ = false;
  error_.reset();
  Notify();
  tasks_.Spawn(PickAndImport());
}

ui::Future<void> ImportController::PickAndImport() {
  std::exception_ptr failure;
  try {
    ui::Future<std::optional<ConfigFileSelection>> picked = sides_.pick_file();
    std::optional<ConfigFileSelection> selection = co_await picked;
    // Cancelling is no failure: the controls come back without an error, and an error shown
    // earlier stays cleared.
    if (!selection) {
      working_ = false;
      Notify();
      co_return;
    }
    ui::Future<void> config =
        CompleteConfig(std::move(selection->content), PreferredConfigName(selection->name));
    co_await config;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const ui::PlatformError& e) {
    text = e.message();
    if (text.empty()) text = kFileFailed;
  } catch (...) {
    text = FailureText(failure, kNotRecognised);
  }
  EndWithError(std::move(text));
}

void ImportController::EndWithError(std::string text) {
  // The state is complete before Notify, so a view that reads it from the hook finds the error and
  // usable controls together.
  error_ = std::move(text);
  working_ = false;
  activating_ = false;
  Notify();
}

void ImportController::Notify() {
  if (view_.changed) view_.changed();
}

}  // namespace lumitrove::app
