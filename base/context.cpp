#include "base/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/wake_fd.h"

namespace lumitrove::base {
namespace detail {

enum class EndReason : int { kNone = 0, kCanceled, kDeadlineExceeded };

struct ContextNode {
  using Clock = Context::Clock;

  ContextNode(std::shared_ptr<ContextNode> parent_node, std::optional<Clock::time_point> own)
      : parent(std::move(parent_node)) {
    deadline = own;
    if (parent && parent->deadline && (!deadline || *parent->deadline < *deadline)) {
      deadline = parent->deadline;
    }
  }
  ~ContextNode();

  void End(EndReason why) {
    auto none = static_cast<int>(EndReason::kNone);
    reason.compare_exchange_strong(none, static_cast<int>(why));
    source.request_stop();
  }

  // Only reads: a passed deadline is ended by the timer thread, never here. Ending it here would
  // run every OnDone() callback on the caller, which may hold a lock a callback takes.
  bool Done() const { return source.stop_requested() || (deadline && Clock::now() >= *deadline); }

  std::stop_source source;
  std::atomic<int> reason{static_cast<int>(EndReason::kNone)};
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<ContextNode> parent;  // keeps the ancestors alive while we listen to them

  // Made on first use. Not std::call_once: glibc's ends every first call with a futex wake-up
  // system call, and nearly every context of a connection or a DNS exchange makes its descriptor
  // once and is gone.
  std::atomic<bool> wait_fd_made{false};
  std::mutex wait_fd_mu;
  std::optional<WakeFd> wait_fd;  // latched: never drained while the node lives
  std::optional<std::stop_callback<std::function<void()>>> wait_fd_signal;

  bool timer_armed = false;  // whether the deadline timer holds an entry for this node

  // Declared last so that it is unregistered first, before the members it touches go away.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
};

// One thread for the whole process ends contexts whose deadline has passed, so that their
// WaitFd() and OnDone() callbacks fire even when nobody is polling Done().
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer;  // lives as long as the process
    return *timer;
  }

  void Arm(const std::shared_ptr<ContextNode>& node) {
    std::lock_guard lock(mu_);
    entries_.emplace(*node->deadline, Entry{node.get(), node});
    // Most contexts are disarmed long before their deadline, so the thread is woken only for a
    // deadline earlier than the one it already sleeps towards: a few seconds' timeout per
    // connection or per DNS exchange then costs no wake-up of another thread.
    if (*node->deadline < wake_at_) {
      wake_at_ = *node->deadline;
      wake_.notify_one();
    }
  }

  // Called by the node's destructor; the entry may already be gone if the deadline fired.
  void Disarm(ContextNode* node) {
    std::lock_guard lock(mu_);
    auto [first, last] = entries_.equal_range(*node->deadline);
    for (auto it = first; it != last; ++it) {
      if (it->second.key == node) {
        entries_.erase(it);
        return;
      }
    }
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        wake_at_ = Context::Clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      const auto due = first->first;  // the entry may be erased while we wait
      if (Context::Clock::now() < due) {
        wake_at_ = due;
        wake_.wait_until(lock, due);
        continue;
      }
      std::shared_ptr<ContextNode> node = first->second.node.lock();
      entries_.erase(first);
      lock.unlock();
      // The last reference may go here, and the node's destructor takes the lock itself.
      if (node) node->End(EndReason::kDeadlineExceeded);
      node.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  struct Entry {
    const ContextNode* key;  // compared only, never followed
    std::weak_ptr<ContextNode> node;
  };
  std::multimap<Context::Clock::time_point, Entry> entries_;
  // When the thread wakes next on its own (its earliest entry, which may since be disarmed).
  Context::Clock::time_point wake_at_ = Context::Clock::time_point::max();
};

ContextNode::~ContextNode() {
  parent_link.reset();
  if (timer_armed) DeadlineTimer::Get().Disarm(this);
  wait_fd_signal.reset();
  wait_fd.reset();  // back to the spare list, drained, now that nothing signals it
}

namespace {

void SignalEventFd(int fd) {
  uint64_t one = 1;
  // The counter cannot overflow from single writes; a failure leaves the fd readable anyway.
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

int NeverReadyFd() {
  static int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

}  // namespace
}  // namespace detail

using detail::ContextNode;
using detail::EndReason;

Context Context::MakeChild(std::optional<Clock::time_point> deadline) const {
  auto node = std::make_shared<ContextNode>(node_, deadline);
  if (node_) {
    ContextNode* child = node.get();
    ContextNode* parent = node_.get();
    node->parent_link.emplace(parent->source.get_token(), [child, parent] {
      child->End(static_cast<EndReason>(parent->reason.load()));
    });
  }
  // Only a deadline earlier than the parent's needs a timer of its own.
  if (node->deadline && !(node_ && node_->deadline == node->deadline)) {
    node->timer_armed = true;
    detail::DeadlineTimer::Get().Arm(node);
  }
  return Context(std::move(node));
}

Context Context::WithCancel() const { return MakeChild(std::nullopt); }

Context Context::WithTimeout(Clock::duration timeout) const {
  return MakeChild(Clock::now() + timeout);
}

void Context::Cancel() const {
  if (node_) node_->End(EndReason::kCanceled);
}

bool Context::Done() const { return node_ && node_->Done(); }

Error Context::Err() const {
  if (!node_) return Error::Canceled();
  switch (static_cast<EndReason>(node_->reason.load())) {
    case EndReason::kDeadlineExceeded:
      return Error::DeadlineExceeded();
    case EndReason::kCanceled:
      return Error::Canceled();
    case EndReason::kNone:  // past the deadline, before the timer thread has ended it
      return node_->Done() ? Error::DeadlineExceeded() : Error::Canceled();
  }
  return Error::Canceled();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!node_) return std::nullopt;
  return node_->deadline;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  auto left = *deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

int Context::WaitFd() const {
  if (!node_) return detail::NeverReadyFd();
  ContextNode* node = node_.get();
  if (!node->wait_fd_made.load(std::memory_order_acquire)) {
    std::lock_guard lock(node->wait_fd_mu);
    if (!node->wait_fd) {
      node->wait_fd.emplace();
      int fd = node->wait_fd->get();
      node->wait_fd_signal.emplace(node->source.get_token(), [fd] { detail::SignalEventFd(fd); });
      node->wait_fd_made.store(true, std::memory_order_release);
    }
  }
  return node->wait_fd->get();
}

Context::Subscription Context::OnDone(std::function<void()> fn) const {
  Subscription subscription;
  if (node_) {
    subscription.callback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        node_->source.get_token(), std::move(fn));
  }
  return subscription;
}

bool Context::SleepFor(Clock::duration duration) const {
  auto until = Clock::now() + duration;
  pollfd pfd{WaitFd(), POLLIN, 0};
  for (;;) {
    if (Done()) return false;
    auto now = Clock::now();
    if (now >= until) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
  }
}

}  // namespace lumitrove::base
