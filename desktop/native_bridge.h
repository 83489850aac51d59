#pragma once

// The desktop host's link to the broker: the broker child started with `--stdio`, the two
// socket pairs that are its standard input and output, a writer and a reader thread that move
// frames between them and the bridge's queues, the table of calls waiting for their replies, and
// the queue of activation codes that reach the application as events.
//
// Threads: the GTK main loop runs construction, Call, every posted work item, SweepTimeouts,
// the activation functions, Shutdown and destruction; one writer and one reader thread move
// frames. Locks: pending (the table and the id counter), outbound, inbound and activation,
// nested only as pending then outbound. No reply callback runs under the pending lock. Work
// posted to the main loop holds only a weak reference to the bridge and does nothing once the
// bridge is gone.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "desktop/bridge_reply.h"
#include "desktop/broker_reply.h"
#include "rpc/json.h"

namespace lumitrove::desktop {

struct BridgeCallbacks {
  // Runs a work item once on the GTK main loop.
  std::function<void(std::function<void()>)> post;
  // Opens the configuration-file picker, which answers through the callback exactly once.
  std::function<void(ReplyCallback)> pick_config;
  // Opens the account page; true when the opener could be started.
  std::function<bool()> open_account;
  // Monotonic milliseconds; empty means the bridge's steady clock.
  std::function<int64_t()> clock;
};

// Limits of the link.
inline constexpr size_t kMaxRequestBytes = 8 * 1024 * 1024;
// Each direction's queue: the text of the requests not yet sent, and what the replies not yet
// delivered hold in memory.
inline constexpr uint64_t kMaxQueuedBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxPendingCalls = 128;
inline constexpr int64_t kCallTimeoutMs = 120'000;
inline constexpr size_t kMaxQueuedActivations = 8;

// The answers the bridge gives itself.
inline constexpr char kClosingMessage[] = "Приложение завершает работу.";
inline constexpr char kUnavailableMessage[] =
    "Служба подключения недоступна. Перезапустите приложение.";

class NativeBridge {
 public:
  // Starts the broker at once; a failed start leaves the bridge failed (calls that need the
  // broker are refused) and is not reported otherwise.
  NativeBridge(BridgeCallbacks callbacks, std::string broker_path,
               std::optional<std::string> launch_activation_code);
  // Shuts down if that has not happened yet.
  ~NativeBridge();
  NativeBridge(const NativeBridge&) = delete;
  NativeBridge& operator=(const NativeBridge&) = delete;

  // The one entry of every channel call: answers the host's own methods, relays the rest.
  // `args` is the JSON text of the arguments (empty: null). `reply` is called exactly once.
  void Call(const std::string& channel, const std::string& method, const rpc::RawJson& args,
            ReplyCallback reply);
  // Answers every call whose 120 seconds have passed; the host's one-second timer calls it.
  void SweepTimeouts();
  // Once the link has failed: reaps the broker if it has exited, so that a broker that died
  // does not stay a zombie for the life of the window. The host's one-second timer calls it.
  void ReapExitedBroker();
  // Ends the link: the broker reads the end of its input and gets about five seconds to exit
  // before it is killed; then every pending call is answered native_host_closed. Safe to call
  // twice.
  void Shutdown();

  // An activation code from a later launch: delivered to the sink, or queued (the 8 newest, no
  // two equal in a row) until the application listens.
  void AddActivation(const std::string& code);
  // Replaces the sink (empty: none) and delivers the queued codes to the new one.
  void SetActivationSink(std::function<void(const std::string&)> sink);

  bool failed() const { return failed_.load(); }
  size_t pending_calls();
  pid_t broker_pid() const { return broker_pid_; }

 private:
  struct PendingCall {
    ReplyCallback reply;
    int64_t deadline;
  };

  bool Start();
  bool EnqueueRequest(uint64_t id, const std::string& channel, const std::string& method,
                      const rpc::RawJson& args);
  void WriterLoop();
  void ReaderLoop();
  void Publish(InboundReply reply);
  void PublishFailure();
  void DrainReplies();
  void Complete(uint64_t id, BridgeReply answer);
  void FailAll(const std::string& code, const std::string& message);
  void Relay(const std::string& channel, const std::string& method, const rpc::RawJson& args,
             ReplyCallback reply);
  void WaitForBroker();
  void Deliver(const std::string& code);
  // Posts `work` to the main loop; it runs only while this bridge exists.
  void PostToBridge(std::function<void(NativeBridge&)> work);

  BridgeCallbacks callbacks_;
  std::string broker_path_;
  std::optional<std::string> launch_activation_code_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> picker_busy_{false};
  pid_t broker_pid_ = -1;
  int request_fd_ = -1;
  int reply_fd_ = -1;
  // Ends blocking reads and writes of the two threads once stopping is set.
  base::Context link_ = base::Context::Background().WithCancel();
  std::thread reader_;
  std::thread writer_;

  std::mutex outbound_mu_;
  std::condition_variable outbound_cv_;
  std::deque<std::string> outbound_;
  uint64_t outbound_bytes_ = 0;

  std::mutex inbound_mu_;
  std::deque<InboundReply> inbound_;
  // What the queued replies hold in memory.
  uint64_t inbound_bytes_ = 0;

  std::mutex pending_mu_;
  std::map<uint64_t, PendingCall> pending_;
  uint64_t next_id_ = 1;

  std::mutex activation_mu_;
  std::function<void(const std::string&)> activation_sink_;
  std::deque<std::string> activations_;

  // Posted work holds a weak reference to this; it is reset first thing at destruction.
  std::shared_ptr<NativeBridge*> alive_ = std::make_shared<NativeBridge*>(this);
};

}  // namespace lumitrove::desktop
