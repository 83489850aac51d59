#include "app/core/gateways/local_vpn_servers_gateway.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/core/gateways/native_vpn_controller.h"

namespace lumitrove::app {
namespace {

struct MemoEntry {
  std::optional<std::string> hash;
  std::string identity;
};

// Profile id -> the fingerprint last obtained for it. Lives as long as the process.
std::map<std::string, MemoEntry, std::less<>>& Memo() {
  static auto* memo = new std::map<std::string, MemoEntry, std::less<>>();
  return *memo;
}

// The profiles of one fetch whose fingerprint must be asked for, shared by its workers.
struct Batch {
  explicit Batch(NativeVpnController v) : vpn(std::move(v)) {}

  NativeVpnController vpn;
  std::vector<AwgClientProfile> profiles;
  std::vector<std::string> identities;
  std::vector<std::optional<std::string>> hashes;
  std::vector<std::size_t> to_ask;  // indices into profiles
  std::size_t next = 0;
};

// Takes the next profile to ask for until none is left, so that the batch's workers together
// keep at most their own number of requests in flight.
ui::Future<void> AskFingerprints(std::shared_ptr<Batch> batch) {
  while (batch->next < batch->to_ask.size()) {
    const std::size_t index = batch->to_ask[batch->next++];
    ui::Future<std::optional<std::string>> asked =
        batch->vpn.ConfigFingerprint(batch->identities[index]);
    std::optional<std::string> hash = co_await asked;
    Memo()[batch->profiles[index].id] = MemoEntry{hash, batch->identities[index]};
    batch->hashes[index] = std::move(hash);
  }
}

ui::Future<std::vector<LocationModel>> FetchLocationsFrom(NativeVpnController vpn,
                                                          std::vector<AwgClientProfile> profiles) {
  auto batch = std::make_shared<Batch>(std::move(vpn));
  batch->profiles = std::move(profiles);

  std::set<std::string, std::less<>> ids;
  for (const AwgClientProfile& profile : batch->profiles) ids.insert(profile.id);
  std::erase_if(Memo(), [&ids](const auto& entry) { return !ids.contains(entry.first); });

  for (std::size_t i = 0; i < batch->profiles.size(); ++i) {
    batch->identities.push_back(ConfigurationIdentity(batch->profiles[i]));
    auto known = Memo().find(batch->profiles[i].id);
    if (known != Memo().end() && known->second.identity == batch->identities[i]) {
      batch->hashes.push_back(known->second.hash);
    } else {
      batch->hashes.emplace_back();
      batch->to_ask.push_back(i);
    }
  }

  std::vector<ui::Future<void>> workers;
  const std::size_t count = std::min<std::size_t>(
      batch->to_ask.size(), LocalVpnServersGateway::kFingerprintRequestsInFlight);
  for (std::size_t i = 0; i < count; ++i) workers.push_back(AskFingerprints(batch));
  for (ui::Future<void>& worker : workers) co_await worker;

  std::vector<LocationModel> locations;
  for (std::size_t i = 0; i < batch->profiles.size(); ++i) {
    locations.push_back(LocationModel::FromProfile(batch->profiles[i], batch->hashes[i]));
  }
  co_return locations;
}

}  // namespace

ui::Future<std::vector<LocationModel>> LocalVpnServersGateway::FetchLocations() const {
  return FetchLocationsFrom(NativeVpnController(*messenger_, registry_),
                            registry_->library().profiles);
}

}  // namespace lumitrove::app
