#pragma once

// The device session of an activated device, for the tests of the records that carry it.

#include <string>

#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app::testing {

// A well-formed device token.
inline constexpr char kDeviceToken[] = "tdtok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

inline Awg2DeviceSession ActiveDeviceSession() {
  Awg2DeviceSession s;
  s.device_token = kDeviceToken;
  s.device_id = "dev-1";
  s.subscription_id = "sub-1";
  s.status = "active";
  return s;
}

}  // namespace lumitrove::app::testing
