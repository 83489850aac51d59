#pragma once

// The connection details sheet: the report of a failed attempt as text the user can copy.

#include <functional>
#include <optional>
#include <string>

#include "app/core/connection_diagnostics.h"
#include "app/screens/diagnostics_report.h"
#include "ui/async/future.h"
#include "ui/toolkit/framework.h"

namespace lumitrove::app {

inline constexpr char kDiagnosticsSheetKey[] = "connection-details-sheet";
inline constexpr char kDiagnosticsTextKey[] = "connection-details-text";
inline constexpr char kDiagnosticsCopyKey[] = "connection-details-copy";
inline constexpr char kDiagnosticsCloseKey[] = "connection-details-close";

class ConnectionDiagnosticsSheetState;

struct ConnectionDiagnosticsSheet {
  std::optional<ConnectionDiagnostics> diagnostics;
  // Puts the text on the system clipboard; completes with whether that worked.
  std::function<ui::Future<bool>(std::string text)> copyText{};
  std::function<void()> onClose{};
  ui::Key key = kDiagnosticsSheetKey;
  using StateType = ConnectionDiagnosticsSheetState;
};

class ConnectionDiagnosticsSheetState final : public ui::State<ConnectionDiagnosticsSheet> {
 public:
  ui::WidgetRef Build(ui::BuildContext& context) override;
  const DiagnosticsCopyState& copyState() const { return copy_; }

 private:
  std::string report() const { return DiagnosticsReportText(widget().diagnostics); }
  static ui::Future<void> copy(std::shared_ptr<ConnectionDiagnosticsSheetState> self);

  DiagnosticsCopyState copy_;
};

}  // namespace lumitrove::app
