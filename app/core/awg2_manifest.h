#pragma once

// What the subscription service's two calls answer: the activation result and the manifest with
// its server configurations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/awg2_session.h"
#include "app/core/iso_time.h"
#include "app/core/json.h"
#include "app/core/server_telemetry.h"

namespace lumitrove::app {

struct Awg2ActivationResult {
  Awg2DeviceSession session;

  // Throws FormatError "Сервер вернул неполные данные активации" for a reply without a token of
  // the device-token form or without both ids.
  static Awg2ActivationResult fromJson(const Json& reply);
};

struct Awg2RemoteProfile {
  std::string id;
  std::string name;
  std::string countryCode;  // possibly empty
  int64_t revision = 0;
  std::string config;  // an AmneziaWG configuration for the parser
  std::optional<ServerOnlineTelemetry> telemetry;

  // Throws FormatError "Некорректная конфигурация сервера".
  static Awg2RemoteProfile fromJson(const Json& record);
};

struct Awg2Manifest {
  std::string status;
  std::optional<Instant> expiresAt;
  std::vector<Awg2RemoteProfile> profiles;
  bool hasExpiresAt = false;  // the subscription object has the key, whatever its value
  std::optional<std::string> ownerEmail;
  bool hasOwnerEmail = false;  // the key is there with null or a valid address
  std::optional<int64_t> readyCount;
  std::optional<int64_t> catalogCount;
  std::optional<int64_t> retryAfterSeconds;

  // One malformed server rejects the whole manifest with a FormatError.
  static Awg2Manifest fromJson(const Json& reply);
};

}  // namespace lumitrove::app
