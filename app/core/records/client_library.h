#pragma once

// The profile library: everything the application keeps about the user's connections, as one
// immutable record that is changed only by building a new one and saving it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/json.h"
#include "app/core/records/client_profile.h"
#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app {

inline constexpr char kLibraryFormat[] = "lumitrove-client-library";

// What CopyWith of ClientLibrary replaces.
struct ClientLibraryChanges {
  std::optional<std::vector<AwgClientProfile>> profiles = std::nullopt;
  std::optional<std::string> selected_profile_id = std::nullopt;
  std::optional<Awg2DeviceSession> awg2_session = std::nullopt;
  std::optional<std::string> accent_theme = std::nullopt;
};

struct ClientLibrary {
  std::vector<AwgClientProfile> profiles;  // in the order the locations are listed
  std::optional<std::string> selected_profile_id;
  std::optional<Awg2DeviceSession> awg2_session;
  std::optional<std::string> accent_theme;  // an accent theme's name, once the user chose one

  // No profiles and nothing else: before the first read and after every failed one.
  static const ClientLibrary& Empty();

  Json ToJson() const;
  // Throws FormatError "Старый формат хранилища" for another format tag; a malformed stored
  // session is left out, profiles never fail.
  static ClientLibrary FromJson(const Json& record, Instant now = WallNow());

  // Given values replace fields; nothing here can clear one.
  using Changes = ClientLibraryChanges;
  ClientLibrary CopyWith(Changes changes) const;

  // Without the manual profile of that id; the same library when it has none.
  ClientLibrary WithoutManualProfile(std::string_view id) const;
  // Without every subscription profile and without the session.
  ClientLibrary WithoutSubscription() const;

  bool operator==(const ClientLibrary&) const = default;

 private:
  // These profiles and this session with the theme kept; the selection stays when its profile
  // is still there, else moves to the first profile.
  ClientLibrary AfterRemoval(std::vector<AwgClientProfile> kept,
                             std::optional<Awg2DeviceSession> session) const;
};

}  // namespace lumitrove::app
