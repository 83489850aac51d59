#pragma once

// Asks polkit whether a process may control the tunnel.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace lumitrove::elevation {

inline constexpr char kPolkitAction[] = "net.lumitrove.vpn";
inline constexpr char kPkcheckPath[] = "/usr/bin/pkcheck";

// How long polkit may take to decide. A check that takes longer is refused and its pkcheck
// killed, so that a peer polkit stalls cannot hold an admission slot for good.
inline constexpr std::chrono::seconds kPkcheckLimit{25};

// Runs `pkcheck --action-id net.lumitrove.vpn --process pid,start,uid` without interaction, for
// at most kPkcheckLimit; exit status 0 authorises. The program is the root-owned /usr/bin/pkcheck.
base::Status PkcheckAuthorize(uint32_t pid, uint64_t start_time, uint32_t uid);

// The same with the pkcheck program at another path and another time limit.
base::Status RunPkcheck(const std::string& pkcheck_path, uint32_t pid, uint64_t start_time,
                        uint32_t uid, std::chrono::steady_clock::duration limit = kPkcheckLimit);

}  // namespace lumitrove::elevation
