/*
 * Plays the server end of a Unix stream socket for client tests. One acceptor thread starts a
 * serving thread per accepted connection, which sends the scripted hello, then reads frames,
 * records them and asks the responder for a reply. mu_ guards the scripts, the records and the
 * connection tables, while each connection has its own write mutex, because a serving thread and
 * Answer() may write at once. Scripts are copied under mu_ but called after it is released, so
 * they may call back into this object.
 */
#include "helper/elevation/testing/fake_helper.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "rpc/frame.h"
#include "rpc/helper_protocol.h"
#include "rpc/records.h"

namespace lumitrove::elevation::testing {

struct FakeHelper::Conn {
  int fd = -1;
  int index = 0;
  std::mutex write_mu;
  // The connection tables and the serving thread share ownership, so the descriptor closes only
  // when the last of them lets go and its number cannot be reused under a blocked read.
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  void Send(const std::string& body) {
    std::lock_guard lock(write_mu);
    WriteFrameBody(fd, body);
  }
};

bool WriteFrameBody(int fd, const std::string& body) {
  return rpc::WriteFrameBody(fd, body, base::Context::Background()).ok();
}

std::optional<std::string> ReadFrameBody(int fd) {
  base::Result<std::string> body = rpc::ReadFrameBody(fd, base::Context::Background());
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::string FakeHelper::AuthenticatedHello() {
  base::Result<std::string> hello =
      rpc::Encode(rpc::helper::Hello{.authenticated = true, .uid = 1000});
  return Result(0, *hello);
}

std::string FakeHelper::Result(uint64_t id, const std::string& result_json) {
  // The result is pasted in unquoted, so it must already be JSON: id 7 with "null" gives
  // {"id":7,"result":null}.
  return "{\"id\":" + std::to_string(id) + ",\"result\":" + result_json + "}";
}

FakeHelper::FakeHelper(std::string socket_path) : path_(std::move(socket_path)) {
  hello_ = [](int) { return AuthenticatedHello(); };
  responder_ = [](const SeenRequest& r) { return Result(r.id, "null"); };
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  // Started last, since the loop needs the listening socket and its serving threads need both
  // scripts.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeHelper::~FakeHelper() {
  stop_.Signal();
  // Once the acceptor has ended, no connection can be added behind DropConnections() or the swap
  // below.
  acceptor_.join();
  DropConnections();
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mu_);
    // The threads are joined outside mu_, because a serving thread may still need it to record a
    // request; joining under the lock could deadlock.
    servers.swap(servers_);
  }
  for (auto& t : servers) t.join();
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

void FakeHelper::SetHello(Hello hello) {
  std::lock_guard lock(mu_);
  hello_ = std::move(hello);
}

void FakeHelper::SetResponder(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

void FakeHelper::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Stop is checked first, so a connection pending at the same moment is not accepted.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    std::lock_guard lock(mu_);
    conn->index = ++accepted_;
    conns_.push_back(conn);
    servers_.emplace_back([this, conn] { Serve(conn); });
    cv_.notify_all();
  }
}

void FakeHelper::Serve(std::shared_ptr<Conn> conn) {
  Hello hello;
  {
    std::lock_guard lock(mu_);
    hello = hello_;
  }
  if (auto first = hello(conn->index)) conn->Send(*first);
  while (auto body = ReadFrameBody(conn->fd)) {
    SeenRequest seen;
    seen.connection = conn->index;
    seen.body = *body;
    // A body that does not decode is still recorded and still reaches the responder, with id 0 and
    // empty names.
    if (base::Result<rpc::Request> request = rpc::Decode<rpc::Request>(*body)) {
      seen.id = request->id;
      seen.channel = std::move(request->channel);
      seen.method = std::move(request->method);
      if (!request->args.empty()) {
        // With exceptions off, malformed args become a discarded JSON value instead of ending the
        // thread with a throw.
        seen.args = nlohmann::ordered_json::parse(request->args.text, nullptr, false);
      }
    }
    Responder responder;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(seen);
      // Registered before waiters wake, so a test can call Answer() as soon as WaitForRequests()
      // returns. A repeated id points to the latest connection.
      by_request_[seen.id] = conn;
      responder = responder_;
      cv_.notify_all();
    }
    if (auto reply = responder(seen)) conn->Send(*reply);
  }
}

void FakeHelper::Answer(uint64_t id, const std::string& body) {
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(mu_);
    auto it = by_request_.find(id);
    if (it == by_request_.end()) return;
    conn = it->second;
  }
  conn->Send(body);
}

void FakeHelper::DropConnections() {
  std::lock_guard lock(mu_);
  // Shutdown, unlike close, wakes a serving thread blocked in a read and leaves the descriptor to
  // its owners.
  for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
  conns_.clear();
}

std::vector<SeenRequest> FakeHelper::WaitForRequests(size_t count) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
  return seen_;
}

std::vector<SeenRequest> FakeHelper::Requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

int FakeHelper::connections() {
  std::lock_guard lock(mu_);
  return accepted_;
}

}  // namespace lumitrove::elevation::testing
