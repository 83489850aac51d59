#pragma once

// What the location lists show for one profile, and how the locations are grouped: the
// subscription's group, one group per imported profile, and the locations without a profile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/awg2_session.h"
#include "app/core/client_library.h"
#include "app/core/client_profile.h"
#include "app/core/iso_time.h"
#include "app/core/network_context.h"
#include "app/core/server_telemetry.h"

namespace lumitrove::app {

enum class PingProbeState { unknown, checking, reachable, unreachable };

// What copyWith of LocationModel replaces.
struct LocationModelChanges {
  std::optional<int64_t> pingMs = std::nullopt;
  bool clearPingMs = false;
  std::optional<bool> recommended = std::nullopt;
  std::optional<PingProbeState> probeState = std::nullopt;
  std::optional<std::string> probeReason = std::nullopt;
  std::optional<NetworkTransportKind> probeNetwork = std::nullopt;
  std::optional<Instant> probedAt = std::nullopt;
  bool clearProbedAt = false;
  std::optional<bool> isProbeContextCurrent = std::nullopt;
};

struct LocationModel {
  std::string countryCode;  // two upper-case letters, "UN" when none is recognised
  std::string profileId;
  std::string profileName;
  std::string title;
  std::string subtitle;
  std::optional<ServerOnlineTelemetry> telemetry;
  std::optional<int64_t> pingMs;
  std::string host;
  int64_t port = 0;
  std::string protocol;
  bool recommended = false;
  bool isAvailable = true;
  PingProbeState probeState = PingProbeState::unknown;
  std::string probeReason;
  NetworkTransportKind probeNetwork = NetworkTransportKind::unknown;
  std::optional<Instant> probedAt;
  std::string configurationIdentity;
  std::optional<std::string> configFingerprint;  // absent when its request failed
  bool isProbeContextCurrent = true;

  // The location of a profile, with the fingerprint of its configuration identity.
  static LocationModel FromProfile(const AwgClientProfile& profile,
                                   std::optional<std::string> fingerprint);
  // The home screen's selection while the list is empty.
  static LocationModel placeholder();

  using Changes = LocationModelChanges;
  LocationModel copyWith(const Changes& changes) const;

  std::string onlineLabel(Instant now = WallNow()) const;
  // The key that probe results and cached results are matched by.
  std::string probeConfigurationIdentity() const;
  // Only AmneziaWG locations are probed.
  bool usesAwgTransport() const;

  bool operator==(const LocationModel&) const = default;
};

// The compact JSON text of [protocol, endpoint, settingsPayload]: any change of the profile's
// configuration changes it.
std::string ConfigurationIdentity(const AwgClientProfile& profile);

struct LocationSubscriptionGroup {
  std::string id{};
  std::string title{};
  std::vector<LocationModel> locations{};
  std::optional<Awg2DeviceSession> session{};
  bool isSubscription = false;
  bool removable = false;

  bool operator==(const LocationSubscriptionGroup&) const = default;
};

// Every group keeps the order of `locations`.
std::vector<LocationSubscriptionGroup> groupLocationsBySubscription(
    const ClientLibrary& library, const std::vector<LocationModel>& locations);

}  // namespace lumitrove::app
