/*
 * Keeps one Unix socket connection to the helper and shares it among concurrent calls, matching
 * replies by request id. A call ensures a connection, registers a waiter, writes its frame and
 * sleeps until the reader thread delivers the reply, the connection drops or its context ends. One
 * caller dials at a time; mu_ guards the connection pointers, the waiter table and the back-off,
 * and is not held while dialling or while reading or writing frames. Dropped connections are
 * parked in retired_, because their readers must be joined from another thread.
 */
#include "broker/helper_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/wait.h"
#include "broker/messages.h"
#include "rpc/frame.h"
#include "rpc/records.h"

namespace lumitrove::broker {
namespace {

using base::Error;
using Clock = std::chrono::steady_clock;

Error AccessDenied() { return Error::User("helper_access_denied", messages::kHelperAccessDenied); }
Error Unavailable() { return Error::User("helper_unavailable", messages::kHelperUnavailable); }
Error StartFailed() { return Error::User("worker_start_failed", messages::kHelperNoAnswer); }
Error WorkerClosed() { return Error::User("worker_closed", messages::kHelperStopped); }
Error Timeout() { return Error::User("timeout", messages::kConnectTimeout); }
Error ClosedError() { return Error::User("closed", messages::kConnectionClosed); }
// Only the broker's own reconnect asks for a condition, and reads no answer to it.
Error Superseded() { return Error("request superseded before it was written"); }
Error InvalidArgs() { return Error::User("invalid_request", messages::kInvalidConnectionArgs); }

constexpr auto kDialRetry = std::chrono::milliseconds(50);
constexpr auto kDialAttempt = std::chrono::seconds(2);

// The kernel supplies these credentials, so the peer cannot choose the uid it reports.
base::Result<uint32_t> SocketPeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Error::FromErrno("read helper credentials", errno);
  }
  return static_cast<uint32_t>(cred.uid);
}

// One connect attempt on a non-blocking socket, bounded by ctx.
base::Result<base::UniqueFd> ConnectOnce(const base::Context& ctx, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, the longest path
  // is 107 bytes.
  if (path.size() >= sizeof addr.sun_path) return Error::FromErrno("helper socket", ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Error::FromErrno("helper socket", errno);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Error::FromErrno("connect helper", errno);
    if (auto s = base::WaitWritable(fd.get(), ctx); !s) return s.error();
    // Becoming writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Error::FromErrno("connect helper", err);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

struct Client::Connection {
  explicit Connection(base::UniqueFd socket) : fd(std::move(socket)) {}
  // The join runs before fd is destroyed, so the reader never uses a closed descriptor. The last
  // owner must not be the reader's own thread, which cannot join itself. A connection that failed
  // its handshake has no reader to join.
  ~Connection() {
    if (reader.joinable()) reader.join();
  }
  // Wakes the reader and any blocked write; the descriptor itself closes with the last owner.
  void Shutdown() {
    life.Cancel();
    ::shutdown(fd.get(), SHUT_RDWR);
  }

  base::UniqueFd fd;
  base::Context life = base::Context::Background().WithCancel();
  // Held for a whole frame, so that frames of concurrent calls do not mix in the stream.
  std::mutex write_mu;
  std::thread reader;
};

struct Client::Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<rpc::RawJson>> outcome;

  void Deliver(base::Result<rpc::RawJson> value) {
    std::lock_guard lock(mu);
    // The first outcome stays; a later one is ignored.
    if (!outcome) outcome.emplace(std::move(value));
    cv.notify_all();
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Client::~Client() {
  Close();
  std::vector<std::shared_ptr<Connection>> retired;
  {
    std::lock_guard lock(mu_);
    retired.swap(retired_);
  }
  // Releasing them joins their readers, which Close has woken.
}

void Client::ReapRetired() {
  // Declared before the lock and so destroyed after it: the joins happen with mu_ released, which
  // a finishing reader still needs in Drop.
  std::vector<std::shared_ptr<Connection>> retired;
  std::lock_guard lock(mu_);
  retired.swap(retired_);
}

base::Status Client::LockDial(const base::Context& ctx) {
  // Registered before the lock is taken: the callback takes it, and may run at once.
  auto wake = ctx.OnDone([this] {
    // Taking the mutex keeps the notification from falling between a waiter's check of its
    // condition and its sleep.
    std::lock_guard inner(dial_mu_);
    dial_cv_.notify_all();
  });
  std::unique_lock lock(dial_mu_);
  dial_cv_.wait(lock, [&] { return !dialing_ || ctx.Done(); });
  // Only a dial still held by another caller gives the timeout; a free one is taken even if ctx
  // has ended meanwhile.
  if (dialing_) return Timeout();
  dialing_ = true;
  return base::Ok();
}

void Client::UnlockDial() {
  std::lock_guard lock(dial_mu_);
  dialing_ = false;
  dial_cv_.notify_one();
}

// Starts the back-off, during which EnsureConnected fails without dialling. A user error is
// repeated as it was, any other becomes the general unavailable error. With a back-off of 5 s, a
// failure at second 10 is repeated until second 15.
void Client::RememberFailure(const base::Error& error) {
  std::lock_guard lock(mu_);
  unavailable_until_ = Clock::now() + options_.back_off;
  if (error.Is(Error::Kind::kUser)) {
    unavailable_err_ = error;
  } else {
    unavailable_err_.reset();
  }
}

base::Result<base::UniqueFd> Client::Dial(const base::Context& ctx) {
  base::Context deadline = ctx.WithTimeout(options_.dial_timeout);
  for (;;) {
    base::Result<base::UniqueFd> fd = Error("no attempt");
    if (options_.dial) {
      fd = options_.dial(deadline, options_.socket_path);
    } else {
      // Each attempt gets at most 2 s, and less when the overall dial deadline is nearer.
      fd = ConnectOnce(deadline.WithTimeout(kDialAttempt), options_.socket_path);
    }
    if (fd) {
      // The peer must run as root, and a uid that cannot be read counts as a refusal. This is
      // settled before any hello is accepted from it.
      auto uid = options_.peer_uid ? options_.peer_uid(fd->get()) : SocketPeerUid(fd->get());
      if (!uid || *uid != 0) return AccessDenied();
      return fd;
    }
    int err = fd.error().sys_errno();
    if (err == EACCES || err == EPERM) return AccessDenied();
    if (deadline.Done()) return Unavailable();
    // Only a missing socket or one nobody listens on is worth retrying, as while the helper
    // starts. At 50 ms apart, a dial timeout of 1 s allows about 20 attempts.
    if (err != ENOENT && err != ECONNREFUSED) return Unavailable();
    if (!deadline.SleepFor(kDialRetry)) return Unavailable();
  }
}

base::Status Client::EnsureConnected(const base::Context& ctx) {
  if (auto s = LockDial(ctx); !s) return s;
  // Frees the dial on every return path. Being declared before the later locks on mu_, it runs
  // after they are released.
  struct Unlock {
    Client* c;
    ~Unlock() { c->UnlockDial(); }
  } unlock{this};

  {
    std::lock_guard lock(mu_);
    if (closed_) return ClosedError();
    // A caller that waited for another's dial usually finishes here, with the connection that one
    // made.
    if (conn_) return base::Ok();
    if (Clock::now() < unavailable_until_) {
      return unavailable_err_ ? *unavailable_err_ : Unavailable();
    }
  }
  // Joining is possible here because this is a caller's thread, never a reader.
  ReapRetired();
  auto fd = Dial(ctx);
  if (!fd) {
    RememberFailure(fd.error());
    return fd.error();
  }
  auto conn = std::make_shared<Connection>(std::move(*fd));
  {
    std::lock_guard lock(mu_);
    if (closed_) return ClosedError();
    // Published so that Close can shut the socket and wake a handshake that is still waiting.
    connecting_ = conn;
  }
  base::Status s = Handshake(ctx, conn);
  std::lock_guard lock(mu_);
  // Close may have run during the handshake, when conn_ was not yet set for it to drop; a
  // connection finished after that must not be installed.
  if (closed_) s = ClosedError();
  if (connecting_ == conn) connecting_.reset();
  if (!s) {
    conn->Shutdown();
    return s;
  }
  conn_ = conn;
  unavailable_until_ = {};
  unavailable_err_.reset();
  // The reader gets a bare pointer, since a shared one could make it the last owner. It starts
  // with mu_ held, so its own Drop waits until conn_ and the thread handle are both in place.
  Connection* raw = conn.get();
  conn->reader = std::thread([this, raw] { ReadReplies(raw); });
  return base::Ok();
}

base::Status Client::Handshake(const base::Context& ctx, const std::shared_ptr<Connection>& conn) {
  // The helper answers only after polkit has decided, which may wait for the user.
  base::Context hello_ctx = ctx.WithTimeout(options_.hello_timeout);
  rpc::Response hello;
  if (!rpc::ReadFrame(conn->fd.get(), hello, hello_ctx)) {
    // If the caller's own time ran out it is a timeout; if only the hello limit passed or the
    // stream broke, the helper gave no answer.
    return ctx.Done() ? Timeout() : StartFailed();
  }
  if (hello.error) {
    Error refusal = hello.error->ToBase();
    // Only these refusals start the back-off, so calls within it get the same answer without a new
    // authorisation. Other handshake failures leave the next call free to dial at once.
    if (hello.error->code == "not_authorized" || hello.error->code == "access_denied") {
      RememberFailure(refusal);
    }
    return refusal;
  }
  base::Result<rpc::helper::Hello> result = rpc::Decode<rpc::helper::Hello>(hello.result.text);
  if (!result || !result->authenticated) return StartFailed();
  return base::Ok();
}

void Client::ReadReplies(Connection* conn) {
  for (;;) {
    rpc::Response reply;
    if (!rpc::ReadFrame(conn->fd.get(), reply, conn->life)) break;
    std::shared_ptr<Pending> waiter;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(reply.id);
      // The caller has given up and removed its waiter. The frame was read whole, so the stream is
      // still in step and reading goes on.
      if (it == pending_.end()) continue;
      waiter = std::move(it->second);
      pending_.erase(it);
    }
    if (reply.error) {
      waiter->Deliver(reply.error->ToBase());
    } else {
      waiter->Deliver(std::move(reply.result));
    }
  }
  // Reached on a read failure as well as on Shutdown; it fails whatever calls are still waiting.
  Drop(conn);
}

void Client::Drop(Connection* conn) {
  std::map<uint64_t, std::shared_ptr<Pending>> orphans;
  {
    std::lock_guard lock(mu_);
    // The reader, a failed writer and Close may all drop the same connection. The first one does
    // the work; for the others the pointers differ, and conn is not touched.
    if (conn_.get() != conn) return;
    // Kept until a caller's thread releases it: the reader may be the one dropping, and the
    // last release joins the reader.
    conn->Shutdown();
    retired_.push_back(std::move(conn_));
    // Emptied under the same lock that clears conn_. CallIf checks conn_ and adds its waiter under
    // that lock too, so no waiter can join a dropped connection and be left without an outcome.
    orphans.swap(pending_);
  }
  for (auto& [id, waiter] : orphans) waiter->Deliver(WorkerClosed());
}

base::Result<rpc::RawJson> Client::Call(const base::Context& ctx, std::string_view channel,
                                        std::string_view method, const rpc::RawJson& args) {
  return CallIf(ctx, channel, method, args, nullptr);
}

base::Result<rpc::RawJson> Client::CallIf(const base::Context& ctx, std::string_view channel,
                                          std::string_view method, const rpc::RawJson& args,
                                          const std::function<bool()>& send_if) {
  // A connect request lifts the back-off and tries the helper afresh, while other calls respect
  // it.
  if (channel == rpc::kVpnChannel && method == rpc::kConnectMethod) {
    std::lock_guard lock(mu_);
    unavailable_until_ = {};
    unavailable_err_.reset();
  }
  if (auto s = EnsureConnected(ctx); !s) return s.error();
  // Out of time before anything was sent (connecting may have used it up): the connection stays
  // as it is for the other callers.
  if (ctx.Done()) return Timeout();

  rpc::Request request{++sequence_, std::string(channel), std::string(method), args};
  if (request.args.empty()) request.args.text = "null";
  base::Result<std::string> body = rpc::Encode(request);
  if (!body) return InvalidArgs();

  auto waiter = std::make_shared<Pending>();
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mu_);
    // The reader may have dropped the connection since EnsureConnected returned.
    if (!conn_) return WorkerClosed();
    conn = conn_;
    // Registered before the write, because the reply can arrive before the write returns here.
    pending_[request.id] = waiter;
  }
  base::Status written;
  bool wanted = true;
  {
    std::lock_guard lock(conn->write_mu);
    // Asked only once the write lock is held, so time spent waiting behind another frame cannot
    // make the answer stale.
    wanted = !send_if || send_if();
    if (wanted) written = rpc::WriteFrameBody(conn->fd.get(), *body, ctx);
  }
  if (!wanted) {
    std::lock_guard lock(mu_);
    pending_.erase(request.id);
    return Superseded();
  }
  if (!written) {
    {
      std::lock_guard lock(mu_);
      pending_.erase(request.id);
    }
    // A frame cut short leaves the stream out of step, so the connection goes either way.
    Drop(conn.get());
    return ctx.Done() ? Timeout() : WorkerClosed();
  }

  auto wake = ctx.OnDone([waiter] {
    std::lock_guard inner(waiter->mu);
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->outcome.has_value() || ctx.Done(); });
  // A reply that arrived together with the end of ctx still counts.
  if (waiter->outcome) return std::move(*waiter->outcome);
  // The waiter's lock is let go before mu_ is taken, so the two are never held together here. The
  // request has already been sent and the helper may still carry it out; ReadReplies discards the
  // late reply.
  lock.unlock();
  std::lock_guard table(mu_);
  pending_.erase(request.id);
  return Timeout();
}

void Client::Close() {
  bool connected = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    connected = conn_ != nullptr;
  }
  // The farewell disconnect goes out before closed_ is set, since EnsureConnected refuses calls
  // afterwards. A client without a connection skips it.
  if (connected && options_.disconnect_on_close) {
    auto ctx = base::Context::Background().WithTimeout(options_.close_timeout);
    (void)Call(ctx, rpc::kVpnChannel, rpc::kDisconnectMethod, rpc::RawJson{"null"});
  }
  Connection* conn = nullptr;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    conn = conn_.get();
    // Wakes a handshake in progress; its EnsureConnected then sees closed_ and returns the closed
    // error.
    if (connecting_) connecting_->Shutdown();
  }
  if (conn) Drop(conn);
}

base::Result<rpc::RawJson> HelperPhysicalRequest(const base::Context& ctx, std::string_view channel,
                                                 std::string_view method, const rpc::RawJson& args,
                                                 ClientOptions options) {
  // Without this, closing the short-lived client would send a disconnect and take down the tunnel
  // that the main client keeps.
  options.disconnect_on_close = false;
  Client client(std::move(options));
  auto outcome = client.Call(ctx, channel, method, args);
  client.Close();
  return outcome;
}

}  // namespace lumitrove::broker
