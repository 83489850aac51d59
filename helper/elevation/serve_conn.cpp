// Serving one connection: admission, the hello, then strictly sequential requests.

#include <chrono>
#include <thread>

#include "helper/elevation/bridge.h"
#include "helper/elevation/dispatch.h"
#include "helper/elevation/server.h"
#include "helper/tunnel/messages.h"
#include "rpc/frame.h"
#include "rpc/helper_protocol.h"
#include "rpc/helper_wire.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;

namespace {

constexpr auto kRefusalWriteLimit = std::chrono::seconds(3);
// A broker sends its first request as soon as it has read the hello, and a frame's body right
// after its header. A connection that does neither holds a place in the session and its memory
// for nothing, and is closed. Between whole requests a kept connection may stay silent.
constexpr auto kFirstRequestLimit = std::chrono::seconds(30);
constexpr auto kFrameBodyLimit = std::chrono::seconds(30);

}  // namespace

void Server::ServeConn(const std::shared_ptr<Connection>& conn, uint32_t awaiting_uid) {
  const int fd = conn->fd.get();
  auto reject = [&](const Error& refusal) {
    (void)rpc::WriteRefusal(fd, base::Context::Background().WithTimeout(kRefusalWriteLimit),
                            refusal);
    conn->Close();
  };
  AdmissionChecks checks{config_.authorize, config_.peer_creds, config_.examiner};
  Result<PeerIdentity> peer = AdmitPeer(checks, fd);
  EndAwaiting(awaiting_uid);
  if (!peer) return reject(peer.error());
  Result<std::shared_ptr<Session>> session = Acquire(peer->uid);
  if (!session) return reject(SessionRefusal(session.error()));
  // The hello has no time limit of its own; a shutdown wakes it by shutting the socket down.
  if (!rpc::WriteHello(fd, (*session)->run_ctx, peer->uid)) {
    conn->Close();
    Release(*session);
    return;
  }
  ServeAdmitted(conn, *session);
  conn->Close();
  Release(*session);
}

void Server::ServeAdmitted(const std::shared_ptr<Connection>& conn,
                           const std::shared_ptr<Session>& session) {
  const int fd = conn->fd.get();
  const base::Context& ctx = session->run_ctx;
  for (bool first = true;; first = false) {
    rpc::Request request;
    const base::Context read_ctx = first ? ctx.WithTimeout(kFirstRequestLimit) : ctx;
    if (!rpc::ReadFrame(fd, request, read_ctx, kFrameBodyLimit)) return;
    if (rpc::helper::IsPhysicalMethod(request.channel, request.method)) {
      // Whatever the peer does next (another frame, closing, garbage) ends the request.
      base::Context call_ctx = ctx.WithCancel();
      std::thread watcher([fd, call_ctx] {
        rpc::Request ignored;
        (void)rpc::ReadFrame(fd, ignored, call_ctx);
        call_ctx.Cancel();
      });
      Result<rpc::RawJson> result = PhysicalCall(*session, call_ctx, config_.broker_path, request);
      (void)rpc::WriteAnswer(
          fd, ctx, request.id, result,
          Error::User("network_unavailable", tunnel::messages::kServiceRequestFailed));
      call_ctx.Cancel();
      conn->Close();
      watcher.join();
      return;
    }
    Result<rpc::RawJson> result =
        Dispatch(ctx, *session->manager, request.channel, request.method, request.args);
    if (!rpc::WriteAnswer(fd, ctx, request.id, result,
                          Error::User("connection_failed", tunnel::messages::kActionFailed))) {
      return;
    }
  }
}

}  // namespace lumitrove::elevation
