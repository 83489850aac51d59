#pragma once

// The import screen: an activation link or code typed, pasted or recognised as it is typed, a
// configuration pasted from the clipboard, or a .conf file. The application root shows it when
// there is nothing to connect to yet; the profile tab opens it as a page that closes itself
// after a successful import.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/gateways/config_file_picker.h"
#include "app/core/records/import_result.h"
#include "app/core/records/progress_message.h"
#include "app/screens/import/import_controller.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

class ImportProfileScreenState;

struct ImportProfileScreen {
  ConfigFilePicker picker;
  std::function<ui::Future<void>(ImportResult)> on_import_result{};
  // May be null; must outlive the screen.
  ProgressMessage* progress_message = nullptr;
  std::function<bool()> is_subscription_busy{};
  bool close_on_finish = false;
  ui::Key key{};
  using StateType = ImportProfileScreenState;
};

// Keys the screen's controls carry.
inline constexpr char kImportIllustrationKey[] = "windows-import-illustration";
inline constexpr char kImportLinkFieldKey[] = "import-link-field";
inline constexpr char kImportMainButtonKey[] = "import-main-button";
inline constexpr char kImportFileButtonKey[] = "import-file-button";
inline constexpr char kImportPasteButtonKey[] = "import-paste-button";
inline constexpr char kImportErrorKey[] = "import-error";
inline constexpr char kImportProgressKey[] = "import-progress";
inline constexpr char kImportBackKey[] = "import-back";

class ImportProfileScreenState final : public ui::State<ImportProfileScreen> {
 public:
  void InitState() override;
  void DidUpdateWidget(const ImportProfileScreen& old) override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

  const ImportController& controller() const { return *controller_; }

 private:
  ui::Future<std::optional<std::string>> ReadClipboard();
  void ListenToProgress();
  void StopListeningToProgress();

  ui::TextEditingController field_;
  ProgressMessage* listened_ = nullptr;
  uint64_t progress_listener_ = 0;
  std::unique_ptr<ImportController> controller_;
};

}  // namespace lumitrove::app
