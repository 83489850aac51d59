/*
 * Decides whether the process at the other end of a connected socket is admitted. AdmitPeer runs
 * the injected checks in a fixed order, later ones using the credentials and start time that
 * earlier ones obtained, and the first failure ends it with a user-facing record.
 */
#include "helper/elevation/admission.h"
#include "helper/tunnel/messages.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;

Result<PeerIdentity> AdmitPeer(const AdmissionChecks& checks, int fd) {
  Result<PeerIdentity> peer = checks.peer_creds(fd);
  // A pid of 0 names no process that could be examined.
  if (!peer || peer->pid == 0) {
    return Error::User("access_denied", tunnel::messages::kPeerUnverifiable);
  }
  if (peer->uid == 0) {
    return Error::User("access_denied", tunnel::messages::kNotForAdministrator);
  }
  Result<uint64_t> start = checks.examiner.verify_broker(*peer, fd);
  if (!start) return Error::User("access_denied", tunnel::messages::kNotInstalledApp);
  if (!checks.authorize(peer->pid, *start, peer->uid)) {
    return Error::User("not_authorized", tunnel::messages::kNotAuthorized);
  }
  // polkit judged the process of that start time; it must still be the one connected.
  if (!checks.examiner.same_process(peer->pid, *start)) {
    return Error::User("access_denied", tunnel::messages::kNotInstalledApp);
  }
  return peer;
}

Error SessionRefusal(const Error& error) {
  // Rebuilt from code and user message alone, so internal text is dropped.
  if (error.Is(Error::Kind::kUser)) return Error::User(error.code(), error.user_message());
  return Error::User("secure_storage", tunnel::messages::kSecureStorageFailed);
}

}  // namespace lumitrove::elevation
