#pragma once

// The tunnel's files in the user's state directory, all root-owned with mode 0600:
//   net-state.json    what the current tunnel changed (OwnedNetState), written in place
//   tunnel.lock       empty; its exclusive advisory lock is held while a tunnel exists
//   site-map-created  "1\n" once a packet engine was built; from then on every engine
//                     requires the existing mapping journal

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "helper/tunnel/command_runner.h"
#include "helper/tunnel/net_config.h"
#include "rpc/json.h"

namespace lumitrove::tunnel {

inline constexpr const char* kNetStateFile = "net-state.json";
inline constexpr const char* kLockFile = "tunnel.lock";
inline constexpr const char* kSiteMapCreatedFile = "site-map-created";
inline constexpr const char* kMappingJournalFile = "site-map-v2.jsonl";

void WriteJson(rpc::ObjectWriter& o, const OwnedNetState& state);
void ReadJson(rpc::ObjectReader& r, OwnedNetState& state);

// The record in a net-state.json text as far as it reads: the fields read before a decoding
// failure stay, the rest keep their defaults (an earlier run's file is never trusted further).
OwnedNetState ParseNetState(std::string_view text);

base::Status WriteNetState(const std::string& dir, const OwnedNetState& state);
void RemoveNetStateFile(const std::string& dir);

// Undoes what an earlier run left behind: the routes net-state.json lists, and always the
// link's DNS, lumitrove0 and (unless keep_fail_closed) the fail-closed table, whatever the file
// holds or whether it parses; then removes the file. A kept table goes on confining its user
// until a new one replaces it or it is removed.
void CleanupStaleNetwork(const base::Context& ctx, CommandRunner& runner, const std::string& dir,
                         bool keep_fail_closed);

// Whether net-state.json names a configuration in dir.
bool HasNetState(const std::string& dir);

// After the run that owned a tunnel ended without undoing it (killed, crashed): when
// net-state.json names a configuration, undoes it as CleanupStaleNetwork does, except that the
// fail-closed table stays and is recorded as all that is left, so that a crash never opens the
// network of the user it confines; that user's next connect or disconnect removes it. Returns
// whether there was anything to undo.
bool CleanupAfterEarlierRun(const base::Context& ctx, CommandRunner& runner,
                            const std::string& dir);

// Creates dir if missing (0700) and takes tunnel.lock without waiting. The lock is held until
// the returned descriptor is closed.
base::Result<base::UniqueFd> AcquireTunnelLock(const std::string& dir);

bool SiteMapCreated(const std::string& dir);
base::Status WriteSiteMapCreated(const std::string& dir);

}  // namespace lumitrove::tunnel
