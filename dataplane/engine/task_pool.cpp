/*
 * Hands each task to a waiting thread if one is unclaimed, else to a new detached one, which then
 * waits for more until it has idled too long. Pool and threads share ownership of one
 * mutex-guarded state, so it outlives the pool while a thread still runs.
 */
#include "dataplane/engine/task_pool.h"

#include <deque>
#include <thread>

namespace lumitrove::engine {

// available = threads waiting - tasks queued: a task is queued only for a waiting thread, so a
// queued task always has one that will take it.
struct TaskPool::State {
  explicit State(std::chrono::milliseconds exit) : idle_exit(exit) {}
  const std::chrono::milliseconds idle_exit;
  mutable std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> queued;
  std::size_t available = 0;
};

TaskPool::TaskPool(std::chrono::milliseconds idle_exit)
    : state_(std::make_shared<State>(idle_exit)) {}

TaskPool& TaskPool::Shared() {
  static TaskPool* pool = new TaskPool();
  return *pool;
}

void TaskPool::Run(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->available > 0) {
      // Claimed here, not on waking: with one thread waiting, a second Run before it wakes finds 0
      // and starts a thread.
      --state_->available;
      state_->queued.push_back(std::move(task));
      state_->wake.notify_one();
      return;
    }
  }
  std::thread(Work, state_, std::move(task)).detach();
}

void TaskPool::Work(std::shared_ptr<State> state, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;  // its captures go before the thread waits
    std::unique_lock lock(state->mu);
    ++state->available;
    // The predicate is tested again at the timeout, so a task queued just then is still taken; on
    // false, nothing is queued.
    if (!state->wake.wait_for(lock, state->idle_exit, [&] { return !state->queued.empty(); })) {
      --state->available;
      return;
    }
    task = std::move(state->queued.front());
    state->queued.pop_front();
  }
}

TaskPool::Joinable TaskPool::Start(std::function<void()> task) {
  auto done = std::make_shared<Joinable::Done>();
  Run([task = std::move(task), done] {
    task();
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  return Joinable(std::move(done));
}

void TaskPool::Joinable::Join() {
  if (!done_) return;
  std::unique_lock lock(done_->mu);
  done_->cv.wait(lock, [&] { return done_->done; });
  // Unlocked first, since reset may destroy the mutex.
  lock.unlock();
  done_.reset();
}

std::size_t TaskPool::idle() const {
  std::lock_guard lock(state_->mu);
  return state_->available;
}

}  // namespace lumitrove::engine
