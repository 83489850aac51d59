#pragma once

// Asks polkit whether a process may control the tunnel.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace lumitrove::elevation {

inline constexpr char kPolkitAction[] = "net.lumitrove.vpn";
inline constexpr char kPkcheckPath[] = "/usr/bin/pkcheck";

// Runs `pkcheck --action-id net.lumitrove.vpn --process pid,start,uid` without interaction or
// time limit; exit status 0 authorises. The program is the root-owned /usr/bin/pkcheck.
base::Status PkcheckAuthorize(uint32_t pid, uint64_t start_time, uint32_t uid);

// The same with the pkcheck program at another path.
base::Status RunPkcheck(const std::string& pkcheck_path, uint32_t pid, uint64_t start_time,
                        uint32_t uid);

}  // namespace lumitrove::elevation
