#pragma once

// The helper's connection server: accepts brokers on the listener, admits them, serves one
// user's session at a time and shuts everything down when its context ends.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "helper/elevation/admission.h"
#include "helper/elevation/listener.h"
#include "helper/elevation/manager.h"
#include "helper/elevation/session.h"

namespace lumitrove::elevation {

struct Config {
  std::string state_root;      // default "/var/lib/lumitrove/users"
  std::string broker_path;     // default "/usr/lib/lumitrove/LumitroveBroker"
  std::string proc_root;       // default "/proc"
  AuthorizeFunc authorize;     // default PkcheckAuthorize
  NewManagerFunc new_manager;  // default NewTunnelManagers with the system's own steps
  PeerCredsFunc peer_creds;    // default PeerCredentials
  // Default VerifyPeerConnection under proc_root with the default peer_creds; a caller that
  // supplies its own peer identities supplies this check for them too (none: nothing checked).
  PeerConnectionFunc peer_connection;
  // Where the peer's /proc entries are read; default InProcessExaminer of the fields above.
  // The helper asks its examiner process (ExaminerProcess).
  PeerExaminer examiner;
};

// Serves until ctx ends (then Ok, after every connection and the session have been shut
// down) or accepting fails (then that error, after the same shutdown). The listener is
// closed, and its socket file removed, before the shutdown starts.
base::Status Serve(const base::Context& ctx, UnixListener& listener, Config config);

class Server {
 public:
  explicit Server(Config config);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  base::Status Serve(const base::Context& ctx, UnixListener& listener);

 private:
  // One accepted connection. Close() shuts the socket down, which wakes its reader and
  // writer on every thread; the descriptor closes when the connection's task lets go of it.
  struct Connection {
    explicit Connection(base::UniqueFd fd) : fd(std::move(fd)) {}
    void Close() const;
    const base::UniqueFd fd;
  };

  // Connections accepted but not yet admitted or refused, overall and of one uid (as the
  // socket names it): each number is bounded, and a connection beyond either bound is closed
  // at once, so that no user can tie up the helper's threads, descriptors or polkit.
  static constexpr int kMaxAwaitingAdmission = 64;
  static constexpr int kMaxAwaitingPerUid = 16;

  // The uid a connection counts against while it awaits admission.
  uint32_t AwaitingUid(int fd) const;
  void EndAwaiting(uint32_t uid);
  void ServeConn(const std::shared_ptr<Connection>& conn, uint32_t awaiting_uid);
  void ServeAdmitted(const std::shared_ptr<Connection>& conn,
                     const std::shared_ptr<Session>& session);
  base::Result<std::shared_ptr<Session>> Acquire(uint32_t uid);
  void Release(const std::shared_ptr<Session>& session);
  void Shutdown();
  // Joins the tasks that have ended (all of them once tasks_ is 0), so that no task is still
  // exiting, its thread-local state not yet freed, when the server is gone.
  void JoinEndedTasks();

  const Config config_;
  std::mutex mu_;
  std::condition_variable tasks_done_;
  std::shared_ptr<Session> session_;             // guarded by mu_
  std::set<std::shared_ptr<Connection>> conns_;  // guarded by mu_
  bool closing_ = false;                         // guarded by mu_
  int tasks_ = 0;                                // guarded by mu_
  std::map<uint64_t, std::thread> threads_;      // guarded by mu_
  std::vector<uint64_t> ended_;                  // guarded by mu_: tasks to join
  uint64_t next_task_ = 0;                       // guarded by mu_
  int awaiting_ = 0;                             // guarded by mu_
  std::map<uint32_t, int> awaiting_by_uid_;      // guarded by mu_
};

}  // namespace lumitrove::elevation
