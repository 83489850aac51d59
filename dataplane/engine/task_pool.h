#pragma once

// Reused threads for the engine's flow tasks. Every new connection and every DNS exchange through
// the tunnel starts tasks; a new thread is placed behind every runnable one before it first runs,
// which on a busy host costs milliseconds on each of them, where an idle thread woken for the
// task runs at once. A task never waits for another to end before it starts: with no idle thread
// the pool starts one, so tasks that wait for each other cannot deadlock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace lumitrove::engine {

class TaskPool {
 public:
  // A thread that has had no task for idle_exit ends.
  explicit TaskPool(std::chrono::milliseconds idle_exit = std::chrono::seconds(10));

  // The pool of every engine of the process; never destroyed, so that its threads may finish
  // their last task after everything else has gone.
  static TaskPool& Shared();

  // Runs task on an idle thread, or on a new one. The thread starts in the network namespace of
  // the one that made it: a task that dials must enter its own namespace first.
  void Run(std::function<void()> task);

  // The end of one task run through Start; Join (also on destruction) waits for it.
  class Joinable {
   public:
    Joinable(Joinable&&) = default;
    ~Joinable() { Join(); }
    void Join();

   private:
    friend class TaskPool;
    struct Done {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    explicit Joinable(std::shared_ptr<Done> done) : done_(std::move(done)) {}
    std::shared_ptr<Done> done_;
  };
  Joinable Start(std::function<void()> task);

  // Threads free to take a task at once.
  std::size_t idle() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state, std::function<void()> task);
  std::shared_ptr<State> state_;
};

}  // namespace lumitrove::engine
