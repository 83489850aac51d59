/*
 * Runs closures one at a time on a thread that has moved into its own network namespace. Create()
 * returns only after Run() has reported through a promise whether the move worked. From then on
 * Call() queues a pointer to a task on the caller's stack, signals the wake-up descriptor and
 * sleeps until Run() marks the task done or failed. One mutex guards the queue, the task flags and
 * the stopping flag.
 */
#include "dataplane/netstack/namespace_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <future>

namespace lumitrove::netstack::detail {

using base::Error;
using base::Result;
using base::Status;

Result<std::unique_ptr<NamespaceThread>> NamespaceThread::Create() {
  std::unique_ptr<NamespaceThread> self(new NamespaceThread);
  if (self->wake_fd_.get() < 0) return Error::FromErrno("eventfd", errno);
  std::promise<Status> started;
  auto ready = started.get_future();
  self->thread_ = std::thread([t = self.get(), &started] { t->Run(&started); });
  Status status = ready.get();
  if (!status.ok()) {
    self->thread_.join();
    return status.error();
  }
  return self;
}

NamespaceThread::~NamespaceThread() { Stop(); }

void NamespaceThread::Run(std::promise<Status>* started) {
  // unshare() moves only this thread: the rest of the process stays where it was.
  if (::unshare(CLONE_NEWNET) != 0) {
    started->set_value(Error::FromErrno("unshare network namespace", errno));
    return;
  }
  namespace_fd_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!namespace_fd_) {
    started->set_value(Error::FromErrno("open namespace", errno));
    return;
  }
  started->set_value(base::Ok());

  for (;;) {
    pollfd wake{wake_fd_.get(), POLLIN, 0};
    if (::poll(&wake, 1, -1) < 0 && errno != EINTR) break;
    if (wake.revents != 0) wake_fd_.Drain();
    std::unique_lock lock(mu_);
    while (!tasks_.empty()) {
      Task* task = tasks_.front();
      tasks_.pop_front();
      lock.unlock();
      (*task->fn)();
      lock.lock();
      task->done = true;
      done_cv_.notify_all();
    }
    // Tested only once the queue is empty, so tasks queued before Stop() still run; the loop below
    // fails those left when poll() breaks out.
    if (stopping_) break;
  }
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (Task* task : tasks_) {
    task->done = task->failed = true;
  }
  tasks_.clear();
  done_cv_.notify_all();
}

Status NamespaceThread::Call(const std::function<void()>& fn) {
  // A task that uses Call() again runs inline; queued, it would wait for the very thread it
  // occupies.
  if (std::this_thread::get_id() == thread_.get_id()) {
    fn();
    return base::Ok();
  }
  Task task{&fn};
  std::unique_lock lock(mu_);
  if (stopping_) return Error("stack closed");
  tasks_.push_back(&task);
  wake_fd_.Signal();
  done_cv_.wait(lock, [&] { return task.done; });
  if (task.failed) return Error("stack closed");
  return base::Ok();
}

void NamespaceThread::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_fd_.Signal();
  }
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

}  // namespace lumitrove::netstack::detail
