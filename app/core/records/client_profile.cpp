/*
 * Converts a connection profile to and from JSON and makes altered copies of it. Reading fills
 * gaps with defaults instead of failing, so old or partial records still give a profile. Country
 * codes pass through NormalizeCountryCode both on reading and on copying, which keeps other
 * spellings out of those two paths.
 */
#include "app/core/records/client_profile.h"

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
namespace {

Json TextList(const std::vector<std::string>& texts) {
  // Made an array explicitly so that no texts are written as [] and not as null.
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

std::string_view SourceName(AwgProfileSource source) {
  return source == AwgProfileSource::kSubscription ? "subscription" : "manual";
}

Json AwgClientProfile::ToJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["name"] = name;
  json["protocol"] = protocol;
  json["endpoint"] = endpoint;
  json["addresses"] = TextList(addresses);
  json["dnsServers"] = TextList(dns_servers);
  json["mtu"] = mtu;
  json["settingsPayload"] = settings_payload;
  json["createdAt"] = FormatIsoUtc(created_at);
  json["source"] = SourceName(source);
  json["remoteProfileId"] = remote_profile_id ? Json(*remote_profile_id) : Json();
  json["revision"] = revision;
  json["countryCode"] = country_code ? Json(*country_code) : Json();
  json["telemetry"] = telemetry ? telemetry->ToJson() : Json();
  return json;
}

AwgClientProfile AwgClientProfile::FromJson(const Json& record, Instant now) {
  AwgClientProfile profile;
  profile.id = TextOr(record, "id", "");
  profile.name = TextOr(record, "name", "VPN-профиль");
  profile.protocol = TextOr(record, "protocol", "awg");
  profile.endpoint = TextOr(record, "endpoint", "");
  profile.addresses = StringList(Member(record, "addresses"));
  profile.dns_servers = StringList(Member(record, "dnsServers"));
  profile.mtu = ReadInt(Member(record, "mtu")).value_or(1280);
  profile.settings_payload = TextOr(record, "settingsPayload", "");
  std::optional<std::string> created = OptionalText(Member(record, "createdAt"));
  // A missing time and one that cannot be parsed both end up as now, which the caller can fix to
  // get repeatable results.
  std::optional<Instant> created_at = created ? ParseIsoDateTime(*created) : std::nullopt;
  profile.created_at = created_at.value_or(now);
  const Json& source = Member(record, "source");
  // Only the exact text "subscription" counts; any other value, or none, makes the profile manual.
  profile.source = source.is_string() && source.get_ref<const std::string&>() == "subscription"
                       ? AwgProfileSource::kSubscription
                       : AwgProfileSource::kManual;
  profile.remote_profile_id = OptionalText(Member(record, "remoteProfileId"));
  profile.revision = ReadInt(Member(record, "revision")).value_or(0);
  const Json& code = Member(record, "countryCode");
  if (code.is_string())
    profile.country_code = NormalizeCountryCode(code.get_ref<const std::string&>());
  profile.telemetry = ServerOnlineTelemetry::Parse(Member(record, "telemetry"));
  return profile;
}

AwgClientProfile AwgClientProfile::CopyWith(std::string new_id, const Changes& changes) const {
  AwgClientProfile copy = *this;
  // The id is the one field that is always replaced; the others change only when given.
  copy.id = std::move(new_id);
  if (changes.source) copy.source = *changes.source;
  if (changes.remote_profile_id) copy.remote_profile_id = changes.remote_profile_id;
  if (changes.revision) copy.revision = *changes.revision;
  if (changes.telemetry) copy.telemetry = changes.telemetry;
  // A given code that is not valid clears the copied one, because normalizing returns no value.
  if (changes.country_code) copy.country_code = NormalizeCountryCode(*changes.country_code);
  return copy;
}

std::optional<std::string> AwgClientProfile::NormalizeCountryCode(std::string_view value) {
  // Trimmed and upper-cased before the checks, so " de " becomes "DE".
  std::string code = ToUpper(Trim(value));
  // The size is in bytes: a single Cyrillic letter also has two, but the loop refuses it because
  // its bytes lie outside A to Z.
  if (code.size() != 2) return std::nullopt;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return code;
}

}  // namespace lumitrove::app
