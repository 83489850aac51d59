#pragma once

// The connection details sheet: the report of a failed attempt as text the user can copy.

#include <functional>
#include <optional>
#include <string>

#include "app/core/records/connection_diagnostics.h"
#include "app/screens/home/diagnostics_report.h"
#include "ui/async/future.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::app {

inline constexpr char kDiagnosticsSheetKey[] = "connection-details-sheet";
inline constexpr char kDiagnosticsTextKey[] = "connection-details-text";
inline constexpr char kDiagnosticsCopyKey[] = "connection-details-copy";
inline constexpr char kDiagnosticsCloseKey[] = "connection-details-close";

class ConnectionDiagnosticsSheetState;

struct ConnectionDiagnosticsSheet {
  std::optional<ConnectionDiagnostics> diagnostics;
  // Puts the text on the clipboard and completes with whether that worked; the window's
  // clipboard (CopyToClipboard) when not given.
  std::function<ui::Future<bool>(std::string text)> copy_text{};
  std::function<void()> on_close{};
  ui::Key key = kDiagnosticsSheetKey;
  using StateType = ConnectionDiagnosticsSheetState;
};

// Opens the sheet over the screen as a modal bottom sheet; completes when it closes.
ui::Future<void> ShowConnectionDiagnostics(ui::BuildContext& context,
                                           std::optional<ConnectionDiagnostics> diagnostics);

// Puts `text` on the window's clipboard and reads it back: whether the clipboard holds it now.
ui::Future<bool> CopyToClipboard(ui::TreeHost& host, std::string text);

class ConnectionDiagnosticsSheetState final : public ui::State<ConnectionDiagnosticsSheet> {
 public:
  ui::WidgetRef Build(ui::BuildContext& context) override;

 private:
  std::string report() const { return DiagnosticsReportText(widget().diagnostics); }
  static ui::Future<void> Copy(std::shared_ptr<ConnectionDiagnosticsSheetState> self);

  DiagnosticsCopyState copy_;
};

}  // namespace lumitrove::app
