#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"

namespace lumitrove::netstack::detail {

// A thread that lives in a private network namespace of its own. The namespace is referenced
// only by this process (the thread, its descriptor and the sockets made in it), never mounted
// or named, so the kernel removes it when the process ends however it ends.
//
// Sockets and devices belong to the namespace of the thread that creates them, so everything
// that must live inside is made by Call().
class NamespaceThread {
 public:
  static base::Result<std::unique_ptr<NamespaceThread>> Create();
  ~NamespaceThread();
  NamespaceThread(const NamespaceThread&) = delete;
  NamespaceThread& operator=(const NamespaceThread&) = delete;

  // Runs fn on the namespace's thread and waits for it. Fails once Stop() has begun.
  base::Status Call(const std::function<void()>& fn);
  template <typename T>
  base::Result<T> Call(const std::function<base::Result<T>()>& fn) {
    std::optional<base::Result<T>> out;
    if (base::Status status = Call([&] { out.emplace(fn()); }); !status.ok()) return status.error();
    return std::move(*out);
  }

  // Ends the thread; tasks queued and not yet started fail. Idempotent.
  void Stop();

 private:
  NamespaceThread() = default;
  void Run(std::promise<base::Status>* started);

  struct Task {
    const std::function<void()>* fn;
    bool done = false;
    bool failed = false;
  };

  base::UniqueFd namespace_fd_;  // /proc/thread-self/ns/net of the thread, held while it lives
  base::WakeFd wake_fd_;         // a task is queued or Stop() was called
  std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<Task*> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumitrove::netstack::detail
