#pragma once

// The broker's side of the helper socket: one kept connection for the tunnel methods, multiplexed
// by request id, and one-request connections for work that must leave outside the tunnel.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "rpc/helper_protocol.h"
#include "rpc/json.h"

namespace lumitrove::broker {

struct ClientOptions {
  std::string socket_path = rpc::helper::kSocketPath;
  // Ask the helper to disconnect the tunnel when the client is closed.
  bool disconnect_on_close = false;
  // Opens a stream connection to the socket path; unset: a plain Unix-socket dial.
  std::function<base::Result<base::UniqueFd>(const base::Context& ctx, const std::string& path)>
      dial;
  // The uid of the socket's peer; unset: SO_PEERCRED. Only a root peer is trusted with the
  // tunnel's keys.
  std::function<base::Result<uint32_t>(int fd)> peer_uid;
  // How long a refusal or a failed dial is remembered.
  std::chrono::milliseconds back_off{2000};
  std::chrono::milliseconds dial_timeout{3000};
  std::chrono::milliseconds hello_timeout{120000};
  std::chrono::milliseconds close_timeout{3000};
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and waits for its answer or for ctx. args and the result are JSON texts
  // (an empty result: the helper sent none). Errors are user records: the helper's own, or the
  // client's (helper_unavailable, helper_access_denied, worker_start_failed, worker_closed,
  // timeout, closed, invalid_request).
  base::Result<rpc::RawJson> Call(const base::Context& ctx, std::string_view channel,
                                  std::string_view method, const rpc::RawJson& args);
  // As Call, but the request is written only when send_if, asked under the connection's write
  // lock, says true: the helper reads a connection's requests in the order they are written,
  // so nothing written after it is read before it. Otherwise nothing is sent (an error).
  base::Result<rpc::RawJson> CallIf(const base::Context& ctx, std::string_view channel,
                                    std::string_view method, const rpc::RawJson& args,
                                    const std::function<bool()>& send_if);

  // Ends the client for good; a kept connection is first asked to disconnect the tunnel.
  void Close();

 private:
  struct Connection;
  struct Pending;

  base::Status EnsureConnected(const base::Context& ctx);
  base::Status Handshake(const base::Context& ctx, const std::shared_ptr<Connection>& conn);
  base::Result<base::UniqueFd> Dial(const base::Context& ctx);
  void ReadReplies(Connection* conn);
  void Drop(Connection* conn);
  void ReapRetired();
  void RememberFailure(const base::Error& error);

  // Taken with the caller's context, so one slow hello cannot hold every other caller forever.
  base::Status LockDial(const base::Context& ctx);
  void UnlockDial();

  const ClientOptions options_;

  std::mutex dial_mu_;
  std::condition_variable dial_cv_;
  bool dialing_ = false;

  std::mutex mu_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Connection> connecting_;
  std::vector<std::shared_ptr<Connection>> retired_;  // dropped, their readers not yet joined
  std::chrono::steady_clock::time_point unavailable_until_{};
  std::optional<base::Error> unavailable_err_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  bool closed_ = false;

  std::atomic<uint64_t> sequence_{0};
};

// One call on a fresh connection that is closed right after, so the helper treats it as a
// one-request connection and runs it outside the tunnel.
base::Result<rpc::RawJson> HelperPhysicalRequest(const base::Context& ctx, std::string_view channel,
                                                 std::string_view method, const rpc::RawJson& args,
                                                 ClientOptions options = {});

}  // namespace lumitrove::broker
