#pragma once

// The state behind the import screen: the link field's text, the one import that may run at a
// time (an activation, a pasted configuration or a picked file), the automatic activation of a
// typed code, and the error line. Every failure ends as one Russian text with the controls
// usable again. Everything runs on the UI event loop; destroying the controller ends its work
// (the application's own handling of a result that was already handed over goes on).

#include <functional>
#include <optional>
#include <string>

#include "app/core/gateways/config_file_picker.h"
#include "app/core/records/import_result.h"
#include "ui/async/clock.h"
#include "ui/async/future.h"
#include "ui/async/task_group.h"
#include "ui/async/timer.h"

namespace lumitrove::app {

// What the screen talks to.
struct ImportSides {
  // The configuration-file picker; nothing when the user cancelled.
  std::function<ui::Future<std::optional<ConfigFileSelection>>()> pick_file;
  // The system clipboard's text; nothing when it holds none.
  std::function<ui::Future<std::optional<std::string>>()> read_clipboard;
  // Hands a result to the application; fails with the activation's or the save's error.
  std::function<ui::Future<void>(ImportResult)> on_import_result;
  // The application's own activation or subscription sync is running.
  std::function<bool()> is_subscription_busy;
};

// What the controller asks of the view.
struct ImportViewHooks {
  // Something the view shows changed.
  std::function<void()> changed;
  // Puts a text into the link field with the cursor at its end.
  std::function<void(const std::string&)> place_in_field;
  // Closes the screen's page after a successful import.
  std::function<void()> close;
};

enum class ImportButtonIcon { kSpinner, kVerified, kAddLink };

// A typed activation code imports itself after this pause, unless typing goes on.
inline constexpr ui::Duration kAutoImportDelay = std::chrono::milliseconds(150);
// The clipboard belongs to another program, which may never answer.
inline constexpr ui::Duration kClipboardReadLimit = std::chrono::seconds(5);

class ImportController {
 public:
  ImportController(ImportSides sides, ImportViewHooks view, bool close_on_finish);
  ~ImportController();
  ImportController(const ImportController&) = delete;
  ImportController& operator=(const ImportController&) = delete;

  // The user's actions: the field's change and submit, the main button, the paste and file
  // buttons.
  void SubscriptionChanged(std::string text);
  void ImportSubscription();
  void Paste();
  void PickFile();

  // What the view shows.
  const std::string& FieldText() const { return field_text_; }
  const std::optional<std::string>& error() const { return error_; }
  bool working() const { return working_; }
  bool activating() const { return activating_; }
  // No import may start: one of this screen's runs, or the application's subscription work.
  bool ControlsBusy() const;
  bool FieldHoldsCode() const;
  std::string MainButtonText() const;
  ImportButtonIcon MainButtonIcon() const;
  // The progress line under the main button, given the application's progress text; nothing
  // while no activation runs.
  std::optional<std::string> ProgressText(const std::optional<std::string>& progress) const;

 private:
  ui::Future<void> ConsumeInput(std::string text, bool subscription_only);
  ui::Future<void> CompleteConfig(std::string text, std::string preferred_name);
  ui::Future<void> Finish(ImportResult result);
  ui::Future<void> ReadClipboard();
  ui::Future<void> PickAndImport();
  void EndWithError(std::string text);
  void Notify();

  ImportSides sides_;
  ImportViewHooks view_;
  bool close_on_finish_;
  std::string field_text_;
  ui::Timer auto_import_timer_;
  std::optional<std::string> error_;
  std::optional<std::string> last_activated_code_;
  bool working_ = false;
  bool activating_ = false;
  bool reading_clipboard_ = false;
  // Last: destroying it ends every operation before the fields above go.
  ui::TaskGroup tasks_;
};

}  // namespace lumitrove::app
