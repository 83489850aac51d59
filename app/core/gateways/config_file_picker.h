#pragma once

// The desktop host's picker of configuration files on `lumitrove/files`.

#include <optional>
#include <string>

#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

struct ConfigFileSelection {
  std::string name;     // the file's base name
  std::string content;  // the file's text, untrimmed

  bool operator==(const ConfigFileSelection&) const = default;
};

class ConfigFilePicker {
 public:
  explicit ConfigFilePicker(ui::BinaryMessenger& messenger) : messenger_(&messenger) {}

  // Nothing when the user cancelled. An empty file fails with FormatError "Выбранный файл пуст";
  // the host's error records (a file too large, not UTF-8, ...) reach the caller unchanged.
  ui::Future<std::optional<ConfigFileSelection>> Pick() const;

 private:
  ui::BinaryMessenger* messenger_;
};

}  // namespace lumitrove::app
