#include "dataplane/awg/fork_join.h"

namespace lumitrove::awg {

ForkJoinPool::ForkJoinPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Routine(); });
}

ForkJoinPool::~ForkJoinPool() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool ForkJoinPool::ClaimLocked(Batch*& batch, size_t& index) {
  if (head_ == nullptr) return false;
  batch = head_;
  index = batch->claimed++;
  // Once its last step is claimed, no thread looks the batch up again: only the claimants
  // touch it, under the lock, until its caller sees every step finished.
  if (batch->claimed == batch->n) {
    head_ = batch->next;
    if (head_ == nullptr) tail_ = nullptr;
  }
  return true;
}

void ForkJoinPool::WorkLocked(std::unique_lock<std::mutex>& lock) {
  Batch* batch;
  size_t index;
  while (ClaimLocked(batch, index)) {
    lock.unlock();
    batch->call(batch->context, index);
    lock.lock();
    if (++batch->finished == batch->n) done_cv_.notify_all();
  }
}

void ForkJoinPool::RunBatch(Batch& batch) {
  if (batch.n == 0) return;
  std::unique_lock lock(mu_);
  (tail_ ? tail_->next : head_) = &batch;
  tail_ = &batch;
  if (batch.n > 1) work_cv_.notify_all();
  WorkLocked(lock);
  done_cv_.wait(lock, [&] { return batch.finished == batch.n; });
}

void ForkJoinPool::Routine() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return stopped_ || head_ != nullptr; });
    if (stopped_) return;
    WorkLocked(lock);
  }
}

}  // namespace lumitrove::awg
