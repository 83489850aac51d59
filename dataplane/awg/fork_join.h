#pragma once

// A fixed set of threads that helps a caller run the independent steps of one batch: the
// caller hands over n steps and returns once all have run, on its own thread and the pool's.
// Several callers may share the pool. Nothing is allocated per batch.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace lumitrove::awg {

class ForkJoinPool {
 public:
  explicit ForkJoinPool(size_t threads);
  ~ForkJoinPool();
  ForkJoinPool(const ForkJoinPool&) = delete;
  ForkJoinPool& operator=(const ForkJoinPool&) = delete;

  // Calls step(i) once for every i < n and returns when all calls have returned.
  template <typename Step>
  void Run(size_t n, Step& step) {
    Batch batch;
    batch.n = n;
    batch.context = &step;
    batch.call = [](void* context, size_t i) { (*static_cast<Step*>(context))(i); };
    RunBatch(batch);
  }

 private:
  struct Batch {
    size_t n = 0;
    size_t claimed = 0;
    size_t finished = 0;
    void* context = nullptr;
    void (*call)(void*, size_t) = nullptr;
    Batch* next = nullptr;
  };

  void RunBatch(Batch& batch);
  // Claims the next step of the oldest batch with steps left; mu_ is held.
  bool ClaimLocked(Batch*& batch, size_t& index);
  // Runs claimed steps until none is left; the lock is held on entry and on return.
  void WorkLocked(std::unique_lock<std::mutex>& lock);
  void Routine();

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  bool stopped_ = false;
  Batch* head_ = nullptr;
  Batch* tail_ = nullptr;
  std::vector<std::thread> threads_;
};

}  // namespace lumitrove::awg
