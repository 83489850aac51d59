/*
 * Reads and writes the profile library and builds changed copies of it. Reading insists on the
 * format tag, then keeps what it can use and passes over the rest. Both removals filter the
 * profiles and hand the result to AfterRemoval, which settles the selection in one place. No
 * method changes the library it is called on.
 */
#include "app/core/records/client_library.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"
#include "app/core/records/app_errors.h"

namespace lumitrove::app {

const ClientLibrary& ClientLibrary::Empty() {
  static const ClientLibrary kEmpty;
  return kEmpty;
}

Json ClientLibrary::ToJson() const {
  Json json = Json::object();
  json["format"] = kLibraryFormat;
  json["version"] = 2;
  // An absent selection or session is written as null, while an absent theme leaves its key out.
  json["selectedProfileId"] = selected_profile_id ? Json(*selected_profile_id) : Json();
  Json list = Json::array();
  for (const AwgClientProfile& profile : profiles) list.push_back(profile.ToJson());
  json["profiles"] = std::move(list);
  json["awg2Session"] = awg2_session ? awg2_session->ToJson() : Json();
  if (accent_theme) json["accentTheme"] = *accent_theme;
  return json;
}

ClientLibrary ClientLibrary::FromJson(const Json& record, Instant now) {
  const Json& format = Member(record, "format");
  // The type is tested first because get_ref throws the JSON library's own type error on a
  // non-string. The stored version is not looked at.
  if (!format.is_string() || format.get_ref<const std::string&>() != kLibraryFormat) {
    throw FormatError("Старый формат хранилища");
  }
  ClientLibrary library;
  library.selected_profile_id = OptionalText(Member(record, "selectedProfileId"));
  const Json& profiles = Member(record, "profiles");
  if (profiles.is_array()) {
    for (const Json& element : profiles) {
      if (element.is_object()) library.profiles.push_back(AwgClientProfile::FromJson(element, now));
    }
  }
  const Json& session = Member(record, "awg2Session");
  if (session.is_object()) {
    try {
      library.awg2_session = Awg2DeviceSession::FromJson(session);
    } catch (const FormatError&) {
      // A malformed session costs only the subscription; the profiles stay usable.
    }
  }
  const Json& theme = Member(record, "accentTheme");
  if (theme.is_string()) library.accent_theme = theme.get<std::string>();
  return library;
}

ClientLibrary ClientLibrary::CopyWith(Changes changes) const {
  // An empty optional means "keep", so a field can be replaced but not emptied; an empty profile
  // list is still a given value.
  ClientLibrary copy = *this;
  if (changes.profiles) copy.profiles = std::move(*changes.profiles);
  if (changes.selected_profile_id)
    copy.selected_profile_id = std::move(changes.selected_profile_id);
  if (changes.awg2_session) copy.awg2_session = std::move(changes.awg2_session);
  if (changes.accent_theme) copy.accent_theme = std::move(changes.accent_theme);
  return copy;
}

ClientLibrary ClientLibrary::WithoutManualProfile(std::string_view id) const {
  // The source must match as well as the id, so a subscription profile with this id stays.
  auto is_it = [id](const AwgClientProfile& p) {
    return p.source == AwgProfileSource::kManual && p.id == id;
  };
  // Returning early also leaves the selection as it is, even if it names no profile.
  if (std::none_of(profiles.begin(), profiles.end(), is_it)) return *this;
  std::vector<AwgClientProfile> kept;
  for (const AwgClientProfile& p : profiles) {
    if (!is_it(p)) kept.push_back(p);
  }
  return AfterRemoval(std::move(kept), awg2_session);
}

ClientLibrary ClientLibrary::WithoutSubscription() const {
  std::vector<AwgClientProfile> kept;
  for (const AwgClientProfile& p : profiles) {
    if (p.source != AwgProfileSource::kSubscription) kept.push_back(p);
  }
  return AfterRemoval(std::move(kept), std::nullopt);
}

ClientLibrary ClientLibrary::AfterRemoval(std::vector<AwgClientProfile> kept,
                                          std::optional<Awg2DeviceSession> session) const {
  // Starts from an empty record, so a field not assigned below is lost in a removal.
  ClientLibrary library;
  // Must be worked out before kept is moved from below.
  const bool selection_kept =
      selected_profile_id && std::any_of(kept.begin(), kept.end(), [this](const auto& p) {
        return p.id == *selected_profile_id;
      });
  if (selection_kept) {
    library.selected_profile_id = selected_profile_id;
  } else if (!kept.empty()) {
    // Removing the selected B from A, B, C selects A, not the neighbour C; with nothing kept, the
    // selection stays empty.
    library.selected_profile_id = kept.front().id;
  }
  library.profiles = std::move(kept);
  library.awg2_session = std::move(session);
  library.accent_theme = accent_theme;
  return library;
}

}  // namespace lumitrove::app
