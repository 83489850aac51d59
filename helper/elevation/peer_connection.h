#pragma once

// Checks on the process the kernel names as a connection's peer that only the live system can
// answer: the process runs in a mount namespace only root can have made, the helper's own or
// the system's (that of PID 1), so that no one could have mounted other libraries or files
// under the installed broker it runs (its executable itself is compared by device and inode);
// and it holds the other end of the connection itself, as a descriptor that closes on exec. A
// socket a process opened before it executed the broker could only have come through that exec
// without the flag, so a program that connects and then executes the broker (to be admitted as
// it) is refused. The helper's service unit gives it a mount namespace of its own, and the
// brokers of the desktop sessions run in the system's.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "helper/elevation/peer.h"

namespace lumitrove::elevation {

// The process pid under proc_root runs in the mount namespace of the process reading it (the
// helper) or in that of PID 1.
base::Status VerifyPeerMountNamespace(const std::string& proc_root, uint32_t pid);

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
