/*
 * Builds test records from plain arguments, with Location passing its first three straight to
 * Profile, so a location and a profile made from the same values agree.
 */
#include "app/screens/testing/locations.h"

namespace lumitrove::app::testing {

std::string Fingerprint(char digit) { return std::string(64, digit); }

AwgClientProfile Profile(const std::string& id, const std::string& protocol, int revision) {
  AwgClientProfile profile;
  profile.id = id;
  profile.name = "Germany | " + id;
  profile.protocol = protocol;
  profile.endpoint = id + ".example:51820";
  // The revision goes nowhere else: revisions 1 and 2 of "de" share id, name and endpoint.
  profile.settings_payload = "{\"revision\":" + std::to_string(revision) + "}";
  return profile;
}

LocationModel Location(const std::string& id, const std::string& protocol, int revision,
                       char fingerprint_digit) {
  return LocationModel::FromProfile(Profile(id, protocol, revision),
                                    Fingerprint(fingerprint_digit));
}

}  // namespace lumitrove::app::testing
