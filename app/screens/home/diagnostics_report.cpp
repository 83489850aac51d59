#include "app/screens/home/diagnostics_report.h"

namespace lumitrove::app {

std::string DiagnosticsReportText(const std::optional<ConnectionDiagnostics>& diagnostics) {
  return diagnostics ? diagnostics->formatReport() : kDiagnosticsNotSaved;
}

void DiagnosticsCopyState::CopyFinished(bool succeeded, bool sheet_open) {
  if (!succeeded) {
    copyFailed_ = true;
    return;
  }
  if (!sheet_open) return;
  copied_ = true;
  copyFailed_ = false;
}

}  // namespace lumitrove::app
