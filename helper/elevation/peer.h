#pragma once

// Who is on the other end of a helper connection: the kernel's record of the connecting
// process, and the check that this process runs the installed broker as its own user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumitrove::elevation {

struct PeerIdentity {
  uint32_t pid = 0;
  uint32_t uid = 0;
};

// The whole of a (proc) file, or nullopt when it cannot be opened or a read fails.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The process and user ids the kernel recorded when the peer of a Unix stream socket
// connected (SO_PEERCRED).
base::Result<PeerIdentity> PeerCredentials(int fd);

// Field 22 of <proc_root>/<pid>/stat: the start time in clock ticks since boot. With the pid
// and uid it names one process; a reused pid has another start time.
base::Result<uint64_t> ProcessStartTime(const std::string& proc_root, uint32_t pid);

// The start time in the text of a stat file, whose process name (in parentheses, chosen by the
// process itself) may hold anything, ")" and spaces included.
base::Result<uint64_t> ParseProcessStartTime(std::string_view stat);

// The process pid still has the start time start_time (its number was not reused).
base::Status VerifySameProcess(const std::string& proc_root, uint32_t pid, uint64_t start_time);

// The process pid is owned by uid, runs the very file installed at broker_path (same path
// text, not replaced since, same device and inode), broker_path is a root-owned file only root
// can write, and the process was the same one throughout. Returns the start time.
base::Result<uint64_t> VerifyBrokerProcess(const std::string& proc_root,
                                           const std::string& broker_path, uint32_t pid,
                                           uint32_t uid);

}  // namespace lumitrove::elevation
