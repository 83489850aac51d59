/*
 * Turns the state kept for a desktop user into JSON text and back, and makes new device ids.
 * Encoding walks UserState down through the WriteJson overloads and decoding through the matching
 * ReadJson overloads, so a key must be spelled alike in both. Reading starts from the defaults of
 * a new state and replaces what the text holds, which is why parts without a value can be left out
 * when writing.
 */
#include "broker/user_state.h"

#include <span>

#include "base/text.h"
#include "broker/state_cipher.h"
#include "rpc/json.h"

namespace lumitrove::broker {

void WriteJson(rpc::ObjectWriter& o, const SiteSettings& s) {
  o.Field("enabled", s.enabled)
      .Field("bypassRussianDomains", s.bypass_russian_domains)
      .Field("excludedDomains", s.excluded_domains);
}

void ReadJson(rpc::ObjectReader& r, SiteSettings& s) {
  r.Optional("enabled", s.enabled)
      .Optional("bypassRussianDomains", s.bypass_russian_domains)
      .Optional("excludedDomains", s.excluded_domains);
}

void WriteJson(rpc::ObjectWriter& o, const PresenceSettings& p) {
  o.Field("deviceToken", p.device_token)
      .Field("deviceId", p.device_id)
      .Field("profiles", p.profiles);
}

void ReadJson(rpc::ObjectReader& r, PresenceSettings& p) {
  r.Optional("deviceToken", p.device_token)
      .Optional("deviceId", p.device_id)
      .Optional("profiles", p.profiles);
}

void WriteJson(rpc::ObjectWriter& o, const UserState& s) {
  o.Field("version", s.version).Field("deviceId", s.device_id);
  // Tests for presence, not for content: an empty library is still written, so it stays distinct
  // from none.
  if (s.library) o.Field("library", *s.library);
  o.Field("sites", s.sites);
  // An absent key reads back as the same empty string.
  if (!s.ping_cache.empty()) o.Field("pingCache", s.ping_cache);
  if (!s.update_preferences.empty()) o.Field("updatePreferences", s.update_preferences);
  if (s.presence) o.Field("presence", *s.presence);
  o.Field("sequence", s.sequence);
}

void ReadJson(rpc::ObjectReader& r, UserState& s) {
  r.Optional("version", s.version)
      .Optional("deviceId", s.device_id)
      .Optional("library", s.library)
      .Optional("sites", s.sites)
      .Optional("pingCache", s.ping_cache)
      .Optional("updatePreferences", s.update_preferences)
      .Optional("presence", s.presence)
      .Optional("sequence", s.sequence);
}

base::Result<std::string> EncodeUserState(const UserState& state) { return rpc::Encode(state); }

base::Result<UserState> DecodeUserState(std::string_view json) {
  auto state = rpc::Decode<UserState>(json);
  // Callers get one fixed message; the decoder's own error is dropped.
  if (!state) return base::Error("invalid user state");
  return state;
}

base::Result<std::string> NewDeviceId() {
  unsigned char b[16];
  if (auto s = SecureRandom(b, sizeof b); !s) return s.error();
  // The high four bits become the version: 0xab turns into 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits become binary 10: 0xff turns into 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const std::span<const unsigned char> bytes(b);
  return base::HexEncode(bytes.subspan(0, 4)) + '-' + base::HexEncode(bytes.subspan(4, 2)) + '-' +
         base::HexEncode(bytes.subspan(6, 2)) + '-' + base::HexEncode(bytes.subspan(8, 2)) + '-' +
         base::HexEncode(bytes.subspan(10));
}

}  // namespace lumitrove::broker
