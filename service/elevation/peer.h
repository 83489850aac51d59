#pragma once

// Who is on the other end of a helper connection: the kernel's record of the connecting
// process, and the check that this process runs the installed broker as its own user.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace lumitrove::elevation {

struct PeerIdentity {
  uint32_t pid = 0;
  uint32_t uid = 0;
};

// The process and user ids the kernel recorded when the peer of a Unix stream socket
// connected (SO_PEERCRED).
base::Result<PeerIdentity> PeerCredentials(int fd);

// Field 22 of <proc_root>/<pid>/stat: the start time in clock ticks since boot. With the pid
// and uid it names one process; a reused pid has another start time.
base::Result<uint64_t> ProcessStartTime(const std::string& proc_root, uint32_t pid);

// The process pid is owned by uid, was started from broker_path (which has not been replaced
// since) and broker_path is a root-owned file only root can write. Returns the start time.
base::Result<uint64_t> VerifyBrokerProcess(const std::string& proc_root,
                                           const std::string& broker_path, uint32_t pid,
                                           uint32_t uid);

}  // namespace lumitrove::elevation
