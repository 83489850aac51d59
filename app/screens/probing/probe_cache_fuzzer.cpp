// Whatever the stored probe cache text holds: the home screen loads what belongs to its network
// and never a result of a run in progress, and the text it writes from that loads back to the
// same results.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/probing/probe_book.h"

namespace {

using namespace lumitrove::app;

// The network the seeds were taken on.
const PhysicalNetworkContext kNetwork{"linux-c39e856aa235698ac2fef25a",
                                      NetworkTransportKind::kWifi};

ProbeBook Loaded(std::string_view text) {
  ProbeBook book;
  std::vector<LocationModel> none;
  book.AdoptNetworkContext(kNetwork, none);
  book.LoadCacheText(text);
  return book;
}

// The results that the text of `book` keeps: those with a configuration fingerprint.
std::map<NetworkTransportKind, ProbeResultsByProfile> Kept(const ProbeBook& book) {
  std::map<NetworkTransportKind, ProbeResultsByProfile> kept;
  for (const auto& [transport, entries] : book.cache()) {
    for (const auto& [profile_id, result] : entries) {
      if (result.config_fingerprint) kept[transport].emplace(profile_id, result);
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ProbeBook book = Loaded(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [transport, entries] : book.cache()) {
    for (const auto& [profile_id, result] : entries) {
      if (result.state == PingProbeState::kChecking || result.network != transport) std::abort();
    }
  }
  const ProbeBook reloaded = Loaded(book.CacheText());
  if (Kept(reloaded) != Kept(book)) std::abort();
  const std::string text = reloaded.CacheText();
  if (Loaded(text).CacheText() != text) std::abort();
  return 0;
}
