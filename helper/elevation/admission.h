#pragma once

// The checks a connection passes before anything is read from it, in their order, and the
// refusal records a peer sees when one fails. No internal reason reaches the peer.

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "helper/elevation/peer.h"
#include "helper/elevation/peer_examiner.h"

namespace lumitrove::elevation {

using AuthorizeFunc = std::function<base::Status(uint32_t pid, uint64_t start_time, uint32_t uid)>;
using PeerCredsFunc = std::function<base::Result<PeerIdentity>(int fd)>;

struct AdmissionChecks {
  AuthorizeFunc authorize;
  PeerCredsFunc peer_creds;
  PeerExaminer examiner;
};

// The peer of fd when it is the installed broker of a non-root user whose process polkit
// authorises; otherwise the refusal record to send.
base::Result<PeerIdentity> AdmitPeer(const AdmissionChecks& checks, int fd);

// The refusal for a session that cannot be opened: the error's own record when it has one
// (`vpn_busy`), else `secure_storage`.
base::Error SessionRefusal(const base::Error& error);

}  // namespace lumitrove::elevation
