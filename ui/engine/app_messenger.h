#pragma once

// The application's side of the messenger: a BinaryMessenger over the C functions the host
// hands the application at its entry.

#include <string>

#include "ui/engine/app_entry.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::ui {

class AppMessenger final : public BinaryMessenger {
 public:
  // `host` stays valid until the process ends (the host guarantees it).
  explicit AppMessenger(const LumitroveAppHost& host) : host_(host) {}

  void Send(const std::string& channel, Bytes message, BinaryReply reply) override;
  void SetHandler(const std::string& channel, BinaryHandler handler) override;

 private:
  const LumitroveAppHost& host_;
};

}  // namespace lumitrove::ui
