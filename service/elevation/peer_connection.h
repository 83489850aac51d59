#pragma once

// Checks on the process the kernel names as a connection's peer that only the live system can
// answer: the process runs in the helper's own mount namespace, so that the broker path it was
// started from names the same file for both; and it holds the other end of the connection
// itself, as a descriptor that closes on exec. A socket a process opened before it executed
// the broker could only have come through that exec without the flag, so a program that
// connects and then executes the broker (to be admitted as it) is refused.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "service/elevation/peer.h"

namespace lumitrove::elevation {

// The inode of the socket at the other end of the Unix stream connection fd (sock_diag).
base::Result<uint64_t> UnixPeerInode(int fd);

// Whether the "flags:" line of a /proc/PID/fdinfo/N text has O_CLOEXEC; an error when the text
// has no such line or its value is not octal.
base::Result<bool> FdInfoCloseOnExec(std::string_view fdinfo);

// The checks above for the peer process pid of fd under proc_root (the system's /proc). Run
// once the process is known to run the installed broker: the exec has then happened, and a
// connection that came through it shows without the flag.
base::Status VerifyPeerConnection(const std::string& proc_root, uint32_t pid, int fd);

}  // namespace lumitrove::elevation
