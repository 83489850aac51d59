/*
 * Accepts connections until the context ends or accepting fails, runs each in its own thread and
 * keeps the one session they share. A connection's thread gives up its awaiting place through
 * EndAwaiting, joins the session through Acquire and leaves through Release, where the last one
 * out closes the manager. mu_ guards the shared state, but closing the manager and joining threads
 * happen outside it. A thread cannot join itself, so it queues its number in ended_ for the accept
 * loop or Shutdown.
 */
#include "helper/elevation/server.h"

#include <sys/socket.h>

#include <thread>

#include "base/log.h"
#include "helper/elevation/authorization.h"
#include "helper/elevation/manager_adapter.h"
#include "helper/elevation/peer_connection.h"
#include "helper/elevation/state_dir.h"
#include "helper/tunnel/messages.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;

// Shuts down without closing, so the descriptor number cannot be reused while another thread still
// works with it.
void Server::Connection::Close() const { ::shutdown(fd.get(), SHUT_RDWR); }

namespace {

// The order matters: the paths are settled before the defaults that copy them, and peer_connection
// before the examiner built from it.
Config WithDefaults(Config config) {
  if (config.state_root.empty()) config.state_root = "/var/lib/lumitrove/users";
  if (config.broker_path.empty()) config.broker_path = "/usr/lib/lumitrove/LumitroveBroker";
  if (config.proc_root.empty()) config.proc_root = "/proc";
  if (!config.authorize) config.authorize = PkcheckAuthorize;
  // The connection check gets its real default only together with real credentials; peers with
  // supplied identities would not match it.
  if (!config.peer_creds) {
    config.peer_creds = PeerCredentials;
    if (!config.peer_connection) {
      config.peer_connection = [proc_root = config.proc_root](uint32_t pid, int fd) {
        return VerifyPeerConnection(proc_root, pid, fd);
      };
    }
  }
  if (!config.peer_connection) config.peer_connection = [](uint32_t, int) { return base::Ok(); };
  if (!config.examiner.verify_broker) {
    config.examiner =
        InProcessExaminer(config.proc_root, config.broker_path, config.peer_connection);
  }
  if (!config.new_manager) config.new_manager = NewTunnelManagers(tunnel::ManagerOptions{});
  return config;
}

}  // namespace

Status Serve(const base::Context& ctx, UnixListener& listener, Config config) {
  Server server(std::move(config));
  return server.Serve(ctx, listener);
}

Server::Server(Config config) : config_(WithDefaults(std::move(config))) {}

Status Server::Serve(const base::Context& ctx, UnixListener& listener) {
  std::optional<Error> accept_error;
  for (;;) {
    Result<base::UniqueFd> fd = listener.Accept(ctx);
    if (!fd) {
      if (!ctx.Done()) accept_error = fd.error();
      break;
    }
    JoinEndedTasks();
    const uint32_t uid = AwaitingUid(fd->get());
    // Held until the thread is in threads_, so the new task, which needs mu_ to report its end,
    // cannot queue a number that threads_ lacks.
    std::lock_guard lock(mu_);
    if (closing_) continue;
    int& of_uid = awaiting_by_uid_[uid];
    if (awaiting_ >= kMaxAwaitingAdmission || of_uid >= kMaxAwaitingPerUid) {
      // The lookup above inserted a zero entry; without this, refused uids would pile up in the
      // map.
      if (of_uid == 0) awaiting_by_uid_.erase(uid);
      continue;  // closed as fd goes
    }
    ++awaiting_;
    ++of_uid;
    auto conn = std::make_shared<Connection>(std::move(*fd));
    conns_.insert(conn);
    ++tasks_;
    const uint64_t task = next_task_++;
    threads_.emplace(task, std::thread([this, conn, task, uid]() mutable {
                       ServeConn(conn, uid);
                       std::lock_guard lock(mu_);
                       conns_.erase(conn);
                       // Closes the descriptor before the task counts as ended, unless Shutdown's
                       // copy of conns_ still holds the connection.
                       conn.reset();
                       ended_.push_back(task);
                       if (--tasks_ == 0) tasks_done_.notify_all();
                     }));
  }
  listener.Close();
  Shutdown();
  if (accept_error) return *accept_error;
  return base::Ok();
}

uint32_t Server::AwaitingUid(int fd) const {
  // A socket whose credentials cannot be read is refused by the admission; until then all
  // such sockets share one count.
  // The kernel's record alone, which costs nothing: the full checks run in the connection's
  // own task.
  Result<PeerIdentity> peer = PeerCredentials(fd);
  return peer ? peer->uid : UINT32_MAX;
}

// Must run exactly once per accepted connection, with the uid Serve counted it under; otherwise
// the entry may be missing.
void Server::EndAwaiting(uint32_t uid) {
  std::lock_guard lock(mu_);
  --awaiting_;
  auto it = awaiting_by_uid_.find(uid);
  if (--it->second == 0) awaiting_by_uid_.erase(it);
}

// Checking and opening happen under one lock, so two simultaneous connections cannot both open a
// session. A failure leaves session_ empty and the next connection tries afresh.
Result<std::shared_ptr<Session>> Server::Acquire(uint32_t uid) {
  std::lock_guard lock(mu_);
  if (session_) {
    if (session_->uid != uid || session_->closing) {
      return Error::User("vpn_busy", tunnel::messages::kVpnBusy);
    }
    if (session_->conns >= Session::kMaxConnections) {
      return Error::User("busy", tunnel::messages::kServiceBusy);
    }
    ++session_->conns;
    return session_;
  }
  Result<std::string> dir = EnsureStateDir(config_.state_root, uid);
  if (!dir) return dir.error();
  std::unique_ptr<Manager> manager = config_.new_manager(*dir, uid);
  if (!manager) return Error("create tunnel manager");
  session_ = std::make_shared<Session>(uid, *dir, std::move(manager));
  base::Log("session opened uid=" + std::to_string(uid));
  return session_;
}

void Server::Release(const std::shared_ptr<Session>& session) {
  {
    std::lock_guard lock(mu_);
    if (--session->conns > 0) return;
    // Set in the same locked step that finds no connections left, so Acquire cannot join a session
    // about to be closed.
    session->closing = true;
  }
  session->run_ctx.Cancel();
  // Not under mu_: closing takes the tunnel down, and admission must stay quick meanwhile
  // (new connections are refused with vpn_busy until the session is gone).
  (void)session->manager->Close();
  {
    std::lock_guard lock(mu_);
    if (session_ == session) session_.reset();
  }
  // Logged after session_ is emptied: once this line appears, a new session can open.
  base::Log("session closed uid=" + std::to_string(session->uid));
}

void Server::Shutdown() {
  std::unique_lock lock(mu_);
  if (closing_) {
    tasks_done_.wait(lock, [this] { return tasks_ == 0; });
    return;
  }
  closing_ = true;
  std::shared_ptr<Session> session = session_;
  // A copy, because tasks erase themselves from conns_ while the sockets are shut down without the
  // lock.
  std::set<std::shared_ptr<Connection>> conns = conns_;
  lock.unlock();
  if (session) session->run_ctx.Cancel();
  for (const auto& conn : conns) conn->Close();
  lock.lock();
  // Each task leaves the session as it ends; the last one closes it and the tunnel.
  tasks_done_.wait(lock, [this] { return tasks_ == 0; });
  lock.unlock();
  JoinEndedTasks();
  base::Log("shutdown complete, " + std::to_string(conns.size()) + " connection(s) closed");
}

void Server::JoinEndedTasks() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    for (uint64_t task : ended_) {
      auto it = threads_.find(task);
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    ended_.clear();
  }
  // Joined without mu_, so connections do not wait for exiting threads.
  for (std::thread& thread : ended) thread.join();
}

}  // namespace lumitrove::elevation
