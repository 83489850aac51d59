/*
 * Derives what a server list shows from stored profiles. FromProfile settles country, title and
 * city from the stored country code or, failing that, from words in the profile's name, splits the
 * endpoint into host and port, and records a text that identifies the configuration. CopyWith
 * applies probe results and similar changes to a copy. GroupLocationsBySubscription then matches
 * models to the library by profile id and sorts them into a subscription group, one group per
 * manual profile and a last group for models without a profile.
 */
#include "app/core/records/location_model.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
namespace {

struct Country {
  std::string_view code;
  std::string_view title;
};

// The size is fixed: a row too many does not compile, and a row too few leaves an entry with an
// empty code.
constexpr std::array<Country, 26> kCountries = {{
    {"RU", "Россия"},    {"FI", "Финляндия"},      {"CZ", "Чехия"},
    {"KZ", "Казахстан"}, {"BG", "Болгария"},       {"DE", "Германия"},
    {"SE", "Швеция"},    {"NL", "Нидерланды"},     {"EE", "Эстония"},
    {"US", "США"},       {"NO", "Норвегия"},       {"DK", "Дания"},
    {"PL", "Польша"},    {"UA", "Украина"},        {"AT", "Австрия"},
    {"ES", "Испания"},   {"FR", "Франция"},        {"IT", "Италия"},
    {"BE", "Бельгия"},   {"RO", "Румыния"},        {"IE", "Ирландия"},
    {"LT", "Литва"},     {"LV", "Латвия"},         {"CH", "Швейцария"},
    {"JP", "Япония"},    {"GB", "Великобритания"},
}};

// The pointer refers to the static table and never expires; it is null for a code outside it.
const Country* FindCountry(std::string_view code) {
  for (const Country& country : kCountries) {
    if (country.code == code) return &country;
  }
  return nullptr;
}

// A name that mentions a country: words it contains, or names it is exactly.
struct NameRule {
  std::string_view code;
  // Searched for in the lower-cased name, so these words must be lower case themselves.
  std::vector<std::string_view> contains;
  // Compared with the whole trimmed, lower-cased name. Short codes belong here: as a contained
  // word, "de" would also hit "sweden", and the German rule comes before the Swedish one.
  std::vector<std::string_view> exactly;
};

// The first rule that matches wins, so the order counts. Every code used here must also stand in
// kCountries, because IdentityOf dereferences the country it finds without a check.
const std::vector<NameRule>& NameRules() {
  static const std::vector<NameRule> kRules = {
      {"RU", {"рос"}, {}},
      {"RU", {"russia"}, {"ru"}},
      {"FI", {"фин", "finland"}, {}},
      {"CZ", {"чех", "czech"}, {"che"}},
      {"KZ", {"каз", "kazakh"}, {}},
      {"BG", {"болгар", "bulgar"}, {}},
      {"DE", {"герман", "german"}, {"de"}},
      {"SE", {"шве", "swed"}, {"se"}},
      {"NL", {"нидер", "nether"}, {}},
      {"EE", {"эстон", "eston"}, {}},
      {"US", {"сша", "usa"}, {"us"}},
  };
  return kRules;
}

// The last part of a name like "Germany | Frankfurt" or "Россия-Москва", trimmed.
std::string CityFromName(std::string_view name) {
  // RE2's \s covers ASCII blanks only; \p{Z} adds Unicode separators such as the no-break space.
  // The hyphen stands last in its class and is therefore literal.
  static const RE2 kSeparator(R"([\s\p{Z}]*[|·—-][\s\p{Z}]*)");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  re2::StringPiece match;
  // Searching the full name from an offset keeps the match positions relative to its beginning. A
  // match holds at least the separator mark, so the start always advances and the loop ends.
  while (kSeparator.Match(name, start, name.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t begin = match.data() - name.data();
    parts.push_back(name.substr(start, begin - start));
    start = begin + match.size();
  }
  parts.push_back(name.substr(start));
  if (parts.size() < 2) return "сервер";
  // "A | B | C" gives C. A name ending in a separator gives an empty city, for which FromProfile
  // shows the host instead.
  return Trim(parts.back());
}

struct LocationIdentity {
  std::string code;
  std::string title;
  std::string city;
};

LocationIdentity IdentityOf(std::string_view raw_name, const std::optional<std::string>& stored) {
  const std::string name = Trim(raw_name);
  const std::string named_title = name.empty() ? "VPN-сервер" : name;
  // A stored code that passes normalisation takes precedence over the name. One outside the table
  // is still kept, with the profile's name as the title.
  if (std::optional<std::string> code =
          AwgClientProfile::NormalizeCountryCode(stored.value_or(""))) {
    const Country* country = FindCountry(*code);
    return {*code, country ? std::string(country->title) : named_title, CityFromName(name)};
  }
  const std::string lower = ToLower(name);
  for (const NameRule& rule : NameRules()) {
    const bool matches =
        std::any_of(
            rule.contains.begin(), rule.contains.end(),
            [&lower](std::string_view word) { return lower.find(word) != std::string::npos; }) ||
        std::find(rule.exactly.begin(), rule.exactly.end(), lower) != rule.exactly.end();
    if (matches) {
      return {std::string(rule.code), std::string(FindCountry(rule.code)->title),
              CityFromName(name)};
    }
  }
  // No country recognised: the city is fixed here, even when the name has a separator, because the
  // title already shows the whole name.
  return {"UN", named_title, "сервер"};
}

std::pair<std::string, int64_t> SplitEndpoint(std::string_view raw) {
  const std::string endpoint = Trim(raw);
  // The last colon is the one before the port, as an IPv6 host has colons of its own:
  // "[2001:db8::1]:51820" splits into 2001:db8::1 and 51820.
  const std::size_t colon = endpoint.rfind(':');
  // Without a colon, or with nothing before it, the whole text becomes the host. Port 0 means that
  // none could be read, here and when the part after the colon is no integer.
  if (colon == std::string::npos || colon == 0) return {endpoint, 0};
  std::string_view host = std::string_view(endpoint).substr(0, colon);
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  return {std::string(host),
          ParseInteger(std::string_view(endpoint).substr(colon + 1)).value_or(0)};
}

}  // namespace

std::string ConfigurationIdentity(const AwgClientProfile& profile) {
  // An array keeps the borders between the three texts, which plain joining would blur. Id and
  // name are left out, so renaming a profile does not change its identity.
  Json identity = Json::array({profile.protocol, profile.endpoint, profile.settings_payload});
  // The default handler throws on invalid UTF-8; this one writes a replacement character, so a
  // damaged text still gives an identity.
  return identity.dump(-1, ' ', false, Json::error_handler_t::replace);
}

LocationModel LocationModel::FromProfile(const AwgClientProfile& profile,
                                         std::optional<std::string> fingerprint) {
  const LocationIdentity identity = IdentityOf(profile.name, profile.country_code);
  auto [host, port] = SplitEndpoint(profile.endpoint);
  LocationModel location;
  location.country_code = identity.code;
  location.profile_id = profile.id;
  location.profile_name = profile.name;
  location.title = identity.title;
  // Copies the host, which is moved away further down, so this line has to stay ahead of that
  // move.
  location.subtitle = identity.city.empty() ? host : identity.city;
  location.telemetry = profile.telemetry;
  location.host = std::move(host);
  location.port = port;
  location.protocol = profile.protocol;
  location.configuration_identity = ConfigurationIdentity(profile);
  location.config_fingerprint = std::move(fingerprint);
  return location;
}

LocationModel LocationModel::Placeholder() {
  LocationModel location;
  location.country_code = "UN";
  location.profile_id = "no-active-server";
  location.title = "Нет серверов";
  location.subtitle = "обновите список";
  location.protocol = "demo";
  location.is_available = false;
  return location;
}

LocationModel LocationModel::CopyWith(const Changes& changes) const {
  LocationModel copy = *this;
  if (changes.ping_ms) copy.ping_ms = changes.ping_ms;
  // An empty optional means "keep", so clearing needs a flag of its own. It is applied after the
  // value and wins when both are given; probed_at works the same way.
  if (changes.clear_ping_ms) copy.ping_ms.reset();
  if (changes.recommended) copy.recommended = *changes.recommended;
  if (changes.probe_state) copy.probe_state = *changes.probe_state;
  if (changes.probe_reason) copy.probe_reason = *changes.probe_reason;
  if (changes.probe_network) copy.probe_network = *changes.probe_network;
  if (changes.probed_at) copy.probed_at = changes.probed_at;
  if (changes.clear_probed_at) copy.probed_at.reset();
  if (changes.is_probe_context_current)
    copy.is_probe_context_current = *changes.is_probe_context_current;
  return copy;
}

std::string LocationModel::OnlineLabel(Instant now) const {
  return telemetry ? telemetry->LabelAt(now) : kNoOnlineData;
}

std::string LocationModel::ProbeConfigurationIdentity() const {
  // FromProfile always sets a non-empty text, since even three empty fields give the array's
  // brackets. The fallback below serves models built in another way.
  if (!configuration_identity.empty()) return configuration_identity;
  Json identity =
      Json::array({protocol, host, port, config_fingerprint ? Json(*config_fingerprint) : Json()});
  return identity.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool LocationModel::UsesAwgTransport() const {
  std::string letters;
  // Punctuation and blanks are dropped before the search, so "AWG-2" becomes "awg2" and matches,
  // while "wg" does not.
  for (char c : ToLower(protocol)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) letters += c;
  }
  return letters.find("awg") != std::string::npos;
}

std::vector<LocationSubscriptionGroup> GroupLocationsBySubscription(
    const ClientLibrary& library, const std::vector<LocationModel>& locations) {
  std::set<std::string, std::less<>> subscription_ids;
  std::set<std::string, std::less<>> known_ids;
  for (const AwgClientProfile& profile : library.profiles) {
    known_ids.insert(profile.id);
    if (profile.source == AwgProfileSource::kSubscription) subscription_ids.insert(profile.id);
  }
  // Copies the matching models in their given order; the input list is left unchanged.
  auto with_profile = [&locations](auto belongs) {
    std::vector<LocationModel> chosen;
    std::copy_if(locations.begin(), locations.end(), std::back_inserter(chosen), belongs);
    return chosen;
  };

  std::vector<LocationSubscriptionGroup> groups;
  // Subscription profiles without a session still get their group, under the id "awg2:orphan". A
  // session without profiles gets one too, with no locations.
  if (library.awg2_session || !subscription_ids.empty()) {
    groups.push_back({
        .id = "awg2:" + (library.awg2_session ? library.awg2_session->subscription_id : "orphan"),
        .title = "Lumitrove",
        .locations = with_profile(
            [&](const LocationModel& l) { return subscription_ids.contains(l.profile_id); }),
        .session = library.awg2_session,
        .is_subscription = true,
        .removable = true,
    });
  }
  // Groups follow the library's order, and a manual profile is listed even when no location
  // matches it.
  for (const AwgClientProfile& profile : library.profiles) {
    if (profile.source != AwgProfileSource::kManual) continue;
    groups.push_back({
        .id = "manual:" + profile.id,
        .title = profile.name,
        .locations =
            with_profile([&](const LocationModel& l) { return l.profile_id == profile.id; }),
        .session = std::nullopt,
        .is_subscription = false,
        .removable = true,
    });
  }
  // Models whose profile id is not in the library at all; they would otherwise vanish from the
  // grouped list.
  std::vector<LocationModel> orphans =
      with_profile([&](const LocationModel& l) { return !known_ids.contains(l.profile_id); });
  if (!orphans.empty()) {
    groups.push_back({.id = "locations",
                      .title = "Локации",
                      .locations = std::move(orphans),
                      .session = std::nullopt,
                      .is_subscription = false,
                      .removable = false});
  }
  return groups;
}

}  // namespace lumitrove::app
