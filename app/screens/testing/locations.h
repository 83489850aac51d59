#pragma once

// Small locations and profiles for the screens' tests.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/records/client_profile.h"
#include "app/core/records/location_model.h"

namespace lumitrove::app::testing {

// A 64-digit fingerprint made of `digit`.
std::string Fingerprint(char digit);

// An AmneziaWG profile "<id>" at "<id>.example:51820" with a settings payload that names
// `revision`, so two revisions differ in their configuration identity.
AwgClientProfile Profile(const std::string& id, const std::string& protocol = "awg",
                         int revision = 1);

// The location of Profile(id, protocol, revision) with Fingerprint(fingerprint_digit).
LocationModel Location(const std::string& id, const std::string& protocol = "awg", int revision = 1,
                       char fingerprint_digit = 'a');

}  // namespace lumitrove::app::testing
