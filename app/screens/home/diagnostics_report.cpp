/*
 * Chooses the report text and folds each copy result into two flags.
 */
#include "app/screens/home/diagnostics_report.h"

namespace lumitrove::app {

std::string DiagnosticsReportText(const std::optional<ConnectionDiagnostics>& diagnostics) {
  return diagnostics ? diagnostics->FormatReport() : kDiagnosticsNotSaved;
}

void DiagnosticsCopyState::CopyFinished(bool succeeded, bool sheet_open) {
  if (!succeeded) {
    copy_failed_ = true;
    return;
  }
  // A failure is recorded even after closing; a late success changes neither flag.
  if (!sheet_open) return;
  copied_ = true;
  copy_failed_ = false;
}

}  // namespace lumitrove::app
