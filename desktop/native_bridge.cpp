// The bridge's transport: the broker process and the two frame streams.

#include "desktop/native_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/unique_fd.h"
#include "rpc/frame.h"

// POSIX leaves this declaration to the program. Passing it on gives the broker the host's
// environment.
extern char** environ;

namespace lumitrove::desktop {
namespace {

// 50 checks, 100 ms apart, give the broker about 5 seconds to exit.
constexpr int kExitChecks = 50;
constexpr auto kExitCheckInterval = std::chrono::milliseconds(100);

int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1'000'000;
}

// The regular-file test matters because a directory can also pass the X_OK check.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Spawns the broker with `in` and `out` as its standard input and output and `err` (when open)
// as its standard error; every other descriptor of the host is close-on-exec.
pid_t SpawnBroker(const std::string& path, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // The duplicates made by dup2 do not inherit close-on-exec, so they survive into the broker
  // while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // posix_spawn takes pointers to non-const char, hence writable arrays instead of literals.
  char arg0[] = "lumitrove-broker";
  char arg1[] = "--stdio";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

NativeBridge::NativeBridge(BridgeCallbacks callbacks, std::string broker_path,
                           std::optional<std::string> launch_activation_code)
    : callbacks_(std::move(callbacks)),
      broker_path_(std::move(broker_path)),
      launch_activation_code_(std::move(launch_activation_code)) {
  if (!callbacks_.clock) callbacks_.clock = SteadyMillis;
  // Runs in the body, once all members exist, because the threads it starts use them at once.
  Start();
}

NativeBridge::~NativeBridge() {
  Shutdown();
  // Only after Shutdown has joined both threads, since they copy alive_ whenever they post work.
  alive_.reset();
}

bool NativeBridge::Start() {
  if (!IsExecutableFile(broker_path_)) {
    failed_ = true;
    return false;
  }
  int request_pair[2];
  int reply_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request_pair) != 0) {
    failed_ = true;
    return false;
  }
  // Until Release, these owners close the descriptors on an early return. The child ends always
  // close here, so the broker's exit shows up as end of stream on the reply socket.
  base::UniqueFd request_host(request_pair[0]), request_child(request_pair[1]);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reply_pair) != 0) {
    failed_ = true;
    return false;
  }
  base::UniqueFd reply_host(reply_pair[0]), reply_child(reply_pair[1]);
  // If this open fails, the descriptor is negative and the broker keeps the host's standard error.
  base::UniqueFd dev_null(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  pid_t pid = SpawnBroker(broker_path_, request_child.get(), reply_child.get(), dev_null.get());
  if (pid <= 0) {
    failed_ = true;
    return false;
  }
  broker_pid_ = pid;
  request_fd_ = request_host.Release();
  reply_fd_ = reply_host.Release();
  writer_ = std::thread([this] { WriterLoop(); });
  reader_ = std::thread([this] { ReaderLoop(); });
  return true;
}

bool NativeBridge::EnqueueRequest(uint64_t id, const std::string& channel,
                                  const std::string& method, const rpc::RawJson& args) {
  if (failed_ || stopping_) return false;
  // The members in the order of their keys, as every map the host writes.
  rpc::JsonWriter request;
  request.BeginObject();
  request.Key("args");
  rpc::WriteValue(request, args);
  request.Key("channel");
  request.String(channel);
  request.Key("id");
  request.Uint(id);
  request.Key("method");
  request.String(method);
  request.EndObject();
  base::Result<std::string> written = std::move(request).Finish();
  if (!written || written->size() > kMaxRequestBytes) return false;
  std::string text = std::move(*written);
  std::lock_guard lock(outbound_mu_);
  // Two requests of the full 8 MiB fill the 16 MiB queue exactly; another is refused until the
  // writer takes one out. False means nothing was queued, so the caller has to answer the call.
  if (outbound_bytes_ + text.size() > kMaxQueuedBytes) return false;
  outbound_bytes_ += text.size();
  outbound_.push_back(std::move(text));
  outbound_cv_.notify_one();
  return true;
}

void NativeBridge::WriterLoop() {
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(outbound_mu_);
      outbound_cv_.wait(lock, [this] { return stopping_ || !outbound_.empty(); });
      // Stopping wins over queued text: unsent requests are dropped.
      if (stopping_) return;
      text = std::move(outbound_.front());
      outbound_.pop_front();
      outbound_bytes_ -= text.size();
    }
    // Written without the lock, so a slow broker does not block callers that are queueing
    // requests.
    if (!rpc::WriteFrameBody(request_fd_, text, link_)) {
      PublishFailure();
      return;
    }
  }
}

void NativeBridge::ReaderLoop() {
  while (!stopping_) {
    auto body = rpc::ReadFrameBody(reply_fd_, link_);
    if (!body) break;
    // No reply can be larger than the whole queue, so building one stops there.
    auto reply = ReadBrokerReply(*body, kMaxQueuedBytes);
    if (!reply) break;
    Publish(std::move(*reply));
  }
  // In an orderly shutdown stopping_ is already set, and Shutdown itself answers the pending
  // calls.
  if (!stopping_) PublishFailure();
}

void NativeBridge::Publish(InboundReply reply) {
  if (stopping_) return;
  bool queued = false;
  {
    std::lock_guard lock(inbound_mu_);
    if (inbound_bytes_ + reply.held_bytes <= kMaxQueuedBytes) {
      inbound_bytes_ += reply.held_bytes;
      inbound_.push_back(std::move(reply));
      queued = true;
    }
  }
  // Called after the inbound lock is released. A reply over the budget is not dropped alone: it
  // ends the link.
  if (!queued) return PublishFailure();
  PostToBridge([](NativeBridge& bridge) { bridge.DrainReplies(); });
}

void NativeBridge::PublishFailure() {
  failed_ = true;
  // Either thread can get here; the exchange lets just one caller do the teardown.
  if (!stopping_.exchange(true)) {
    {
      // stopping_ changes outside this mutex. Taking it before notifying ensures that the writer
      // either sees the flag or is already waiting; otherwise it could miss the wake-up and sleep
      // on.
      std::lock_guard lock(outbound_mu_);
      outbound_cv_.notify_all();
    }
    link_.Cancel();
    ::shutdown(request_fd_, SHUT_WR);
  }
  PostToBridge([](NativeBridge& bridge) {
    // Replies already read go out first, so their calls succeed before the rest are failed.
    bridge.DrainReplies();
    bridge.FailAll("native_host_unavailable", kUnavailableMessage);
    bridge.ReapExitedBroker();
  });
}

void NativeBridge::ReapExitedBroker() {
  // Before the link failed the broker is alive, and Shutdown waits for it.
  if (!failed_ || broker_pid_ <= 0) return;
  pid_t done = ::waitpid(broker_pid_, nullptr, WNOHANG);
  // A result of 0 means the broker still runs, so the pid is kept for the next try. An error other
  // than EINTR means there is nothing left to wait for.
  if (done == broker_pid_ || (done < 0 && errno != EINTR)) broker_pid_ = -1;
}

void NativeBridge::PostToBridge(std::function<void(NativeBridge&)> work) {
  std::weak_ptr<NativeBridge*> weak = alive_;
  callbacks_.post([weak, work = std::move(work)] {
    // The lock keeps only the pointer's holder alive, not the bridge. That suffices because work
    // and destruction both run on the main loop.
    if (auto alive = weak.lock()) work(**alive);
  });
}

void NativeBridge::Shutdown() {
  // After a link failure stopping_ is already set and this block is skipped, but the threads still
  // need joining and the descriptors closing. Each later step checks its own state, which also
  // makes a second call harmless.
  if (!stopping_.exchange(true)) {
    {
      std::lock_guard lock(outbound_mu_);
      outbound_cv_.notify_all();
    }
    if (request_fd_ >= 0) ::shutdown(request_fd_, SHUT_WR);
  }
  // Whatever the writer was doing, it is to stop now.
  link_.Cancel();
  if (writer_.joinable()) writer_.join();
  // Blocks the calling thread until the broker is reaped.
  WaitForBroker();
  if (reply_fd_ >= 0) ::shutdown(reply_fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  // Closed only once neither thread can touch them any more.
  for (int* fd : {&request_fd_, &reply_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  FailAll("native_host_closed", kClosingMessage);
}

void NativeBridge::WaitForBroker() {
  if (broker_pid_ <= 0) return;
  for (int check = 0; check < kExitChecks; ++check) {
    pid_t done = ::waitpid(broker_pid_, nullptr, WNOHANG);
    if (done == broker_pid_ || (done < 0 && errno != EINTR)) {
      broker_pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kExitCheckInterval);
  }
  // A broker that exited during the last sleep is reaped here without being killed.
  if (::waitpid(broker_pid_, nullptr, WNOHANG) != broker_pid_) {
    ::kill(broker_pid_, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends; it repeats only when a signal
    // interrupts it.
    while (::waitpid(broker_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  broker_pid_ = -1;
}

}  // namespace lumitrove::desktop
