/*
 * Converts the user state to and from JSON text and makes new device ids. Decoding lays the text
 * over a state the caller passes in: a key that is absent keeps the value given, an unknown key is
 * ignored, and a known key of the wrong type fails the whole decode. The helpers return a status
 * for each value, and the caller's own object is untouched on failure because DecodeUserState
 * works on a copy.
 */
#include "cmd/lumitrove-broker/user_state.h"

#include <strings.h>

#include <nlohmann/json.hpp>

#include "cmd/lumitrove-broker/state_cipher.h"

namespace lumitrove::broker {
namespace {

using base::Error;
using nlohmann::json;
using nlohmann::ordered_json;

Error Invalid() { return Error("invalid user state"); }

// Names match without regard to case, so "DeviceId" and "deviceId" in one object both apply. json
// iterates keys in byte order, capitals first, so the lower-case spelling wins.
bool KeyIs(const std::string& key, const char* name) {
  return ::strcasecmp(key.c_str(), name) == 0;
}

base::Status DecodeString(const json& v, std::string& out) {
  if (!v.is_string()) return Invalid();
  out = v.get<std::string>();
  return base::Ok();
}

base::Status DecodeStrings(const json& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return base::Ok();
  }
  if (!v.is_array()) return Invalid();
  // Collected apart so that a bad element leaves out as it was.
  std::vector<std::string> list;
  for (const auto& item : v) {
    if (!item.is_string()) return Invalid();
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return base::Ok();
}

base::Status DecodeBool(const json& v, bool& out) {
  if (!v.is_boolean()) return Invalid();
  out = v.get<bool>();
  return base::Ok();
}

base::Status DecodeSites(const json& v, SiteSettings& sites) {
  // Null keeps the current settings here, whereas a null presence clears it.
  if (v.is_null()) return base::Ok();
  if (!v.is_object()) return Invalid();
  for (const auto& [key, value] : v.items()) {
    base::Status s;
    if (KeyIs(key, "enabled")) {
      s = DecodeBool(value, sites.enabled);
    } else if (KeyIs(key, "bypassRussianDomains")) {
      s = DecodeBool(value, sites.bypass_russian_domains);
    } else if (KeyIs(key, "excludedDomains")) {
      s = DecodeStrings(value, sites.excluded_domains);
    }
    if (!s) return s;
  }
  return base::Ok();
}

base::Status DecodePresence(const json& v, std::optional<PresenceSettings>& out) {
  if (v.is_null()) {
    out.reset();
    return base::Ok();
  }
  if (!v.is_object()) return Invalid();
  // Starts from a fresh value, unlike DecodeSites: fields missing from the text do not carry over
  // from the earlier presence.
  PresenceSettings presence;
  for (const auto& [key, value] : v.items()) {
    base::Status s;
    if (KeyIs(key, "deviceToken")) {
      s = DecodeString(value, presence.device_token);
    } else if (KeyIs(key, "deviceId")) {
      s = DecodeString(value, presence.device_id);
    } else if (KeyIs(key, "profiles")) {
      if (value.is_null()) continue;
      if (!value.is_object()) return Invalid();
      for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) return Invalid();
        presence.profiles[name] = text.get<std::string>();
      }
    }
    if (!s) return s;
  }
  out = std::move(presence);
  return base::Ok();
}

}  // namespace

std::string EncodeUserState(const UserState& state) {
  ordered_json j;
  j["version"] = state.version;
  j["deviceId"] = state.device_id;
  if (state.library) j["library"] = *state.library;
  ordered_json sites;
  sites["enabled"] = state.sites.enabled;
  sites["bypassRussianDomains"] = state.sites.bypass_russian_domains;
  // Set explicitly so that an empty list is written as [] and not null.
  sites["excludedDomains"] = ordered_json::array();
  for (const auto& d : state.sites.excluded_domains) sites["excludedDomains"].push_back(d);
  j["sites"] = std::move(sites);
  // An empty string is left out, so decoding keeps whatever its starting state holds; library,
  // being optional, is written even when empty.
  if (!state.ping_cache.empty()) j["pingCache"] = state.ping_cache;
  if (!state.update_preferences.empty()) j["updatePreferences"] = state.update_preferences;
  if (state.presence) {
    ordered_json p;
    p["deviceToken"] = state.presence->device_token;
    p["deviceId"] = state.presence->device_id;
    p["profiles"] = ordered_json::object();
    for (const auto& [k, v] : state.presence->profiles) p["profiles"][k] = v;
    j["presence"] = std::move(p);
  }
  j["sequence"] = state.sequence;
  // Compact, on one line. Invalid UTF-8 becomes the replacement character; the default handler
  // would throw.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

base::Result<UserState> DecodeUserState(const std::string& text, UserState state) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A syntax error yields a discarded value, which is no object either, so this one test covers
  // both.
  if (!j.is_object()) return Invalid();
  for (const auto& [key, value] : j.items()) {
    base::Status s;
    if (KeyIs(key, "version")) {
      if (!value.is_number_integer()) return Invalid();
      state.version = value.get<int64_t>();
    } else if (KeyIs(key, "deviceId")) {
      s = DecodeString(value, state.device_id);
    } else if (KeyIs(key, "library")) {
      if (value.is_null()) {
        state.library.reset();
      } else {
        std::string library;
        s = DecodeString(value, library);
        state.library = std::move(library);
      }
    } else if (KeyIs(key, "sites")) {
      s = DecodeSites(value, state.sites);
    } else if (KeyIs(key, "pingCache")) {
      s = DecodeString(value, state.ping_cache);
    } else if (KeyIs(key, "updatePreferences")) {
      s = DecodeString(value, state.update_preferences);
    } else if (KeyIs(key, "presence")) {
      s = DecodePresence(value, state.presence);
    } else if (KeyIs(key, "sequence")) {
      // The parser stores 5 as unsigned but -0 as signed, hence the second test; -1 fails both. A
      // number too large for 64 bits is parsed as floating point and refused.
      if (!value.is_number_unsigned() &&
          !(value.is_number_integer() && value.get<int64_t>() >= 0)) {
        return Invalid();
      }
      state.sequence = value.get<uint64_t>();
    }
    if (!s) return s.error();
  }
  return state;
}

base::Result<std::string> NewDeviceId() {
  unsigned char b[16];
  if (auto s = SecureRandom(b, sizeof b); !s) return s.error();
  // Sets the version 4 and variant bits of a random UUID: 0xab in byte 6 becomes 0x4b, and 0xff in
  // byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kDigits[b[i] >> 4]);
    id.push_back(kDigits[b[i] & 15]);
  }
  return id;
}

}  // namespace lumitrove::broker
