#include "app/root/library_revision.h"

#include <string_view>

namespace lumitrove::app {
namespace {

// FNV-1a over the fields, each closed by a separator so that neighbouring fields cannot trade
// bytes and still hash alike.
class Hash {
 public:
  void Add(std::string_view text) {
    for (unsigned char c : text) Mix(c);
    Mix(0xff);
  }
  void Add(uint64_t number) {
    for (int i = 0; i < 8; ++i) Mix(static_cast<unsigned char>(number >> (8 * i)));
    Mix(0xfe);
  }
  void AddNothing() { Mix(0xfd); }
  uint64_t value() const { return value_; }

 private:
  void Mix(unsigned char byte) {
    value_ ^= byte;
    value_ *= 0x100000001b3ULL;
  }
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

}  // namespace

int64_t LibraryRevision(const ClientLibrary& library) {
  Hash profiles;
  for (const AwgClientProfile& profile : library.profiles) {
    profiles.Add(profile.id);
    profiles.Add(static_cast<uint64_t>(profile.revision));
    profiles.Add(profile.settings_payload);
    // What the rows, the group cards and the hero show of the profile: a profile imported
    // again under another name keeps its id and settings and changes only these.
    profiles.Add(profile.name);
    if (profile.country_code) {
      profiles.Add(*profile.country_code);
    } else {
      profiles.AddNothing();
    }
    profiles.Add(profile.endpoint);
    profiles.Add(profile.protocol);
    profiles.Add(static_cast<uint64_t>(profile.source));
    if (profile.telemetry) {
      profiles.Add(profile.telemetry->MetadataHash());
    } else {
      profiles.AddNothing();
    }
  }
  Hash session;
  if (const std::optional<Awg2DeviceSession>& s = library.awg2_session) {
    session.Add(s->subscription_id);
    session.Add(s->status);
    if (s->expires_at) {
      session.Add(static_cast<uint64_t>(MicrosecondsSinceEpoch(*s->expires_at)));
    } else {
      session.AddNothing();
    }
  }
  return static_cast<int64_t>(profiles.value() ^ session.value());
}

}  // namespace lumitrove::app
