/*
 * Turns a client profile into its JSON record and back, and makes copies under a new id. Reading
 * fills gaps with defaults instead of refusing the record: a missing name, protocol or MTU gets a
 * fixed value, and an absent or unreadable creation time becomes the caller's now. Country codes
 * pass through one normaliser on reading and on copying.
 */
#include "app/core/client_profile.h"

#include <nlohmann/json.hpp>

#include "app/core/json_readers.h"
#include "app/core/unicode_text.h"

namespace lumitrove::app {
namespace {

// An empty vector becomes an empty array, not null.
Json TextList(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

std::string_view SourceName(AwgProfileSource source) {
  // fromJson compares with this same word, so the two must change together.
  return source == AwgProfileSource::subscription ? "subscription" : "manual";
}

Json AwgClientProfile::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["name"] = name;
  json["protocol"] = protocol;
  json["endpoint"] = endpoint;
  json["addresses"] = TextList(addresses);
  json["dnsServers"] = TextList(dnsServers);
  json["mtu"] = mtu;
  json["settingsPayload"] = settingsPayload;
  json["createdAt"] = FormatIsoUtc(createdAt);
  json["source"] = SourceName(source);
  json["remoteProfileId"] = remoteProfileId ? Json(*remoteProfileId) : Json();
  json["revision"] = revision;
  json["countryCode"] = countryCode ? Json(*countryCode) : Json();
  json["telemetry"] = telemetry ? telemetry->toJson() : Json();
  return json;
}

AwgClientProfile AwgClientProfile::fromJson(const Json& record, Instant now) {
  AwgClientProfile profile;
  profile.id = TextOr(record, "id", "");
  profile.name = TextOr(record, "name", "VPN-профиль");
  profile.protocol = TextOr(record, "protocol", "awg");
  profile.endpoint = TextOr(record, "endpoint", "");
  profile.addresses = stringList(Member(record, "addresses"));
  profile.dnsServers = stringList(Member(record, "dnsServers"));
  profile.mtu = readInt(Member(record, "mtu")).value_or(1280);
  profile.settingsPayload = TextOr(record, "settingsPayload", "");
  std::optional<std::string> created = OptionalText(Member(record, "createdAt"));
  std::optional<Instant> created_at = created ? ParseIsoDateTime(*created) : std::nullopt;
  profile.createdAt = created_at.value_or(now);
  const Json& source = Member(record, "source");
  // Any other text or type, including a missing key, makes the profile manual, so removing the
  // subscription from the library keeps it.
  profile.source = source.is_string() && source.get_ref<const std::string&>() == "subscription"
                       ? AwgProfileSource::subscription
                       : AwgProfileSource::manual;
  profile.remoteProfileId = OptionalText(Member(record, "remoteProfileId"));
  profile.revision = readInt(Member(record, "revision")).value_or(0);
  const Json& code = Member(record, "countryCode");
  if (code.is_string())
    profile.countryCode = normalizeCountryCode(code.get_ref<const std::string&>());
  profile.telemetry = ServerOnlineTelemetry::parse(Member(record, "telemetry"));
  return profile;
}

AwgClientProfile AwgClientProfile::copyWith(std::string new_id, const Changes& changes) const {
  AwgClientProfile copy = *this;
  copy.id = std::move(new_id);
  if (changes.source) copy.source = *changes.source;
  if (changes.remoteProfileId) copy.remoteProfileId = changes.remoteProfileId;
  // The optional is tested, not the number, so a given revision 0 replaces the old one.
  if (changes.revision) copy.revision = *changes.revision;
  if (changes.telemetry) copy.telemetry = changes.telemetry;
  // A given code that is not valid clears the old one, because the normaliser then returns
  // nothing.
  if (changes.countryCode) copy.countryCode = normalizeCountryCode(*changes.countryCode);
  return copy;
}

std::optional<std::string> AwgClientProfile::normalizeCountryCode(std::string_view value) {
  std::string code = ToUpper(Trim(value));
  // A padded lower-case ru has become RU by now, while RUS fails on its length. The size is in
  // bytes, so a single two-byte letter passes here and is stopped by the range check below.
  if (code.size() != 2) return std::nullopt;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return code;
}

}  // namespace lumitrove::app
