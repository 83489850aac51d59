#pragma once

// What the subscription service's two calls answer: the activation result and the manifest with
// its server configurations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"
#include "app/core/records/server_telemetry.h"
#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app {

struct Awg2ActivationResult {
  Awg2DeviceSession session;

  // Throws FormatError "Сервер вернул неполные данные активации" for a reply without a token of
  // the device-token form or without both ids.
  static Awg2ActivationResult FromJson(const Json& reply);
};

struct Awg2RemoteProfile {
  std::string id;
  std::string name;
  std::string country_code;  // possibly empty
  int64_t revision = 0;
  std::string config;  // an AmneziaWG configuration for the parser
  std::optional<ServerOnlineTelemetry> telemetry;

  // Throws FormatError "Некорректная конфигурация сервера".
  static Awg2RemoteProfile FromJson(const Json& record);
};

struct Awg2Manifest {
  std::string status;
  std::optional<Instant> expires_at;
  std::vector<Awg2RemoteProfile> profiles;
  bool has_expires_at = false;  // the subscription object has the key, whatever its value
  std::optional<std::string> owner_email;
  bool has_owner_email = false;  // the key is there with null or a valid address
  std::optional<int64_t> ready_count;
  std::optional<int64_t> catalog_count;
  std::optional<int64_t> retry_after_seconds;

  // One malformed server rejects the whole manifest with a FormatError.
  static Awg2Manifest FromJson(const Json& reply);
};

}  // namespace lumitrove::app
