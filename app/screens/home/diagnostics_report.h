#pragma once

// The connection details sheet apart from its looks: the text it shows and copies, and what its
// copy button says after each attempt.

#include <optional>
#include <string>

#include "app/core/records/connection_diagnostics.h"

namespace lumitrove::app {

inline constexpr char kDiagnosticsNotSaved[] =
    "Сведения об этой попытке не сохранены. Повторите подключение, затем откройте этот экран.";
inline constexpr char kDiagnosticsCopyFailed[] =
    "Не удалось скопировать сведения. Попробуйте ещё раз.";

// The report lines, or the not-saved text for an attempt without diagnostics.
std::string DiagnosticsReportText(const std::optional<ConnectionDiagnostics>& diagnostics);

class DiagnosticsCopyState {
 public:
  bool copied() const { return copied_; }
  bool CopyFailed() const { return copy_failed_; }
  // "Скопировано" once any copy succeeded, else "Копировать".
  const char* ButtonLabel() const { return copied_ ? "Скопировано" : "Копировать"; }

  // A successful copy counts only while the sheet is still open; a failure keeps what the
  // button says and shows the failure line.
  void CopyFinished(bool succeeded, bool sheet_open);

 private:
  bool copied_ = false;
  bool copy_failed_ = false;
};

}  // namespace lumitrove::app
