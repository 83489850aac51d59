#include "dataplane/awg/seal_queue.h"

#include "dataplane/awg/keypair.h"

namespace lumitrove::awg {
namespace {

// Jobs handed to one sending thread at once: enough for one batched send per peer.
constexpr size_t kMaxDrainJobs = 4;

}  // namespace

SealQueue::SealQueue(size_t jobs, size_t frame_size)
    : storage_(new uint8_t[jobs * SealJob::kSlots * frame_size]), jobs_(jobs) {
  free_.reserve(jobs);
  for (size_t i = 0; i < jobs; ++i) {
    jobs_[i].frames = storage_.get() + i * SealJob::kSlots * frame_size;
    jobs_[i].frame_size = frame_size;
    free_.push_back(&jobs_[i]);
  }
}

SealJob* SealQueue::Acquire() {
  std::unique_lock lock(mu_);
  free_cv_.wait(lock, [&] { return stopped_ || !free_.empty(); });
  if (stopped_) return nullptr;
  SealJob* job = free_.back();
  free_.pop_back();
  return job;
}

void SealQueue::Release(SealJob* job) {
  for (size_t i = 0; i < job->count; ++i) job->slots[i] = SealSlot{};
  job->count = 0;
  job->done = false;
  job->next_work = job->next_ordered = nullptr;
  {
    std::lock_guard lock(mu_);
    free_.push_back(job);
  }
  free_cv_.notify_one();
}

void SealQueue::Submit(SealJob* job) {
  {
    std::lock_guard lock(mu_);
    (work_tail_ ? work_tail_->next_work : work_head_) = job;
    work_tail_ = job;
    (order_tail_ ? order_tail_->next_ordered : order_head_) = job;
    order_tail_ = job;
  }
  work_cv_.notify_one();
}

SealJob* SealQueue::NextWork() {
  std::unique_lock lock(mu_);
  work_cv_.wait(lock, [&] { return stopped_ || work_head_ != nullptr; });
  if (stopped_) return nullptr;
  SealJob* job = work_head_;
  work_head_ = job->next_work;
  if (work_head_ == nullptr) work_tail_ = nullptr;
  job->next_work = nullptr;
  return job;
}

SealJob* SealQueue::Complete(SealJob* job) {
  std::lock_guard lock(mu_);
  job->done = true;
  if (draining_) return nullptr;
  SealJob* ready = TakeReadyLocked();
  draining_ = ready != nullptr;
  return ready;
}

SealJob* SealQueue::ContinueDrain() {
  std::lock_guard lock(mu_);
  SealJob* ready = TakeReadyLocked();
  draining_ = ready != nullptr;
  return ready;
}

SealJob* SealQueue::TakeReadyLocked() {
  if (order_head_ == nullptr || !order_head_->done) return nullptr;
  SealJob* first = order_head_;
  SealJob* last = first;
  for (size_t n = 1; n < kMaxDrainJobs && last->next_ordered && last->next_ordered->done; ++n) {
    last = last->next_ordered;
  }
  order_head_ = last->next_ordered;
  if (order_head_ == nullptr) order_tail_ = nullptr;
  last->next_ordered = nullptr;
  return first;
}

void SealQueue::ForgetPeer(const Peer* peer) {
  std::lock_guard lock(mu_);
  for (SealJob* job = order_head_; job != nullptr; job = job->next_ordered) {
    for (size_t i = 0; i < job->count; ++i) {
      if (job->slots[i].peer == peer) job->slots[i] = SealSlot{};
    }
  }
}

void SealQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  free_cv_.notify_all();
  work_cv_.notify_all();
}

}  // namespace lumitrove::awg
