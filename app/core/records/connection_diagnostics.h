#pragma once

// The account of a failed connection attempt that may come with an error status. It is never
// shown as it arrives: every field is checked against a fixed pattern or range and rendered into
// fixed Russian lines, so no free text from outside (host names, error messages) reaches them.

#include <optional>
#include <string>
#include <vector>

#include "ui/engine/value.h"

namespace lumitrove::app {

class ConnectionDiagnostics {
 public:
  // Nothing unless `value` is a map whose schemaVersion is the integer 1; a field that fails its
  // check is reported as missing.
  static std::optional<ConnectionDiagnostics> FromNative(const ui::Value& value);

  // 15 fixed lines, then, when any milestone passed its check, a heading and up to 8 milestones.
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines joined with line feeds, without a final one.
  std::string FormatReport() const;

  bool operator==(const ConnectionDiagnostics&) const = default;

 private:
  explicit ConnectionDiagnostics(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  std::vector<std::string> lines_;
};

// The canonical text of a numeric endpoint ("10.0.0.1:51820", "[2001:db8::1]:443"), or nothing.
std::optional<std::string> NumericEndpoint(const ui::Value& value);

}  // namespace lumitrove::app
