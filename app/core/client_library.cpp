/*
 * Stores the profile library as JSON, reads it back and derives changed copies of it. A change
 * returns a new library and leaves this one as it was. Both removals filter the profile list first
 * and then share afterRemoval, which repairs the selection, so a removed profile does not stay
 * selected.
 */
#include "app/core/client_library.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/core/app_errors.h"
#include "app/core/json_readers.h"

namespace lumitrove::app {

const ClientLibrary& ClientLibrary::empty() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const ClientLibrary kEmpty;
  return kEmpty;
}

Json ClientLibrary::toJson() const {
  Json json = Json::object();
  json["format"] = kLibraryFormat;
  json["version"] = 2;
  json["selectedProfileId"] = selectedProfileId ? Json(*selectedProfileId) : Json();
  Json list = Json::array();
  for (const AwgClientProfile& profile : profiles) list.push_back(profile.toJson());
  json["profiles"] = std::move(list);
  json["awg2Session"] = awg2Session ? awg2Session->toJson() : Json();
  if (accentTheme) json["accentTheme"] = *accentTheme;
  return json;
}

ClientLibrary ClientLibrary::fromJson(const Json& record, Instant now) {
  const Json& format = Member(record, "format");
  // A record without the format mark is refused before anything else is read, unlike a damaged
  // session or list element below, which is skipped.
  if (!format.is_string() || format.get_ref<const std::string&>() != kLibraryFormat) {
    throw FormatError("Старый формат хранилища");
  }
  ClientLibrary library;
  library.selectedProfileId = OptionalText(Member(record, "selectedProfileId"));
  const Json& profiles = Member(record, "profiles");
  if (profiles.is_array()) {
    for (const Json& element : profiles) {
      if (element.is_object()) library.profiles.push_back(AwgClientProfile::fromJson(element, now));
    }
  }
  const Json& session = Member(record, "awg2Session");
  if (session.is_object()) {
    try {
      library.awg2Session = Awg2DeviceSession::fromJson(session);
    } catch (const FormatError&) {
      // A malformed session costs only the subscription; the profiles stay usable.
    }
  }
  const Json& theme = Member(record, "accentTheme");
  if (theme.is_string()) library.accentTheme = theme.get<std::string>();
  return library;
}

ClientLibrary ClientLibrary::copyWith(Changes changes) const {
  ClientLibrary copy = *this;
  // An unset change keeps the old value, so this cannot clear the selection or the session;
  // removals go through afterRemoval.
  if (changes.profiles) copy.profiles = std::move(*changes.profiles);
  if (changes.selectedProfileId) copy.selectedProfileId = std::move(changes.selectedProfileId);
  if (changes.awg2Session) copy.awg2Session = std::move(changes.awg2Session);
  if (changes.accentTheme) copy.accentTheme = std::move(changes.accentTheme);
  return copy;
}

ClientLibrary ClientLibrary::withoutManualProfile(std::string_view id) const {
  auto is_it = [id](const AwgClientProfile& p) {
    return p.source == AwgProfileSource::manual && p.id == id;
  };
  // With no match the copy is returned as is; going on would let afterRemoval pick a new selection
  // although nothing was removed.
  if (std::none_of(profiles.begin(), profiles.end(), is_it)) return *this;
  std::vector<AwgClientProfile> kept;
  for (const AwgClientProfile& p : profiles) {
    if (!is_it(p)) kept.push_back(p);
  }
  return afterRemoval(std::move(kept), awg2Session);
}

ClientLibrary ClientLibrary::withoutSubscription() const {
  std::vector<AwgClientProfile> kept;
  for (const AwgClientProfile& p : profiles) {
    if (p.source != AwgProfileSource::subscription) kept.push_back(p);
  }
  return afterRemoval(std::move(kept), std::nullopt);
}

// Starts from an empty library and carries over only what is set here. With profiles a, b and c
// and b selected, removing b selects a; removing the last profile leaves no selection.
ClientLibrary ClientLibrary::afterRemoval(std::vector<AwgClientProfile> kept,
                                          std::optional<Awg2DeviceSession> session) const {
  ClientLibrary library;
  const bool selection_kept =
      selectedProfileId && std::any_of(kept.begin(), kept.end(), [this](const auto& p) {
        return p.id == *selectedProfileId;
      });
  if (selection_kept) {
    library.selectedProfileId = selectedProfileId;
  } else if (!kept.empty()) {
    library.selectedProfileId = kept.front().id;
  }
  // Moved only now, since choosing the selection above reads the list.
  library.profiles = std::move(kept);
  library.awg2Session = std::move(session);
  library.accentTheme = accentTheme;
  return library;
}

}  // namespace lumitrove::app
