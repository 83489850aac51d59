#pragma once

// The hand-over between a thread that fills jobs in order and the threads that work on them
// (sealing or opening): a fixed pool of jobs, a work queue the workers keep draining, and the
// order the jobs were submitted in. A job is finished (sent or delivered) only after every job
// submitted before it, so each peer's datagrams keep the order they were taken in, however the
// workers overtake one another. Workers never wait for one another: whoever completes the
// oldest job finishes the run of done jobs behind it while the others go on working.
//
// A sleeping worker is woken only when the jobs waiting outnumber the workers awake: a wake-up
// costs the submitting thread about as much as working on a job, so a steady stream is carried
// by as few workers as keep up with it, and a backlog brings in the others. A worker that runs
// out of work sleeps at once: one that looked for more first would burn a core whenever the
// stream is thinner than a worker's pace. The thread that fills the jobs may also work on one
// itself (SubmitHere), which costs no wake-up at all: it does so when it has nothing else to
// read, so that a sparse stream never wakes a worker.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace lumitrove::awg {

template <typename Job>
class OrderedQueue;

// The queue's links of a job; Job derives from OrderedJob<Job> and has Clear(), which readies
// it for the next use.
template <typename Job>
class OrderedJob {
 private:
  friend class OrderedQueue<Job>;
  bool done_ = false;
  Job* next_work_ = nullptr;
  Job* next_ordered_ = nullptr;
};

template <typename Job>
class OrderedQueue {
 public:
  // Jobs handed to one finishing thread at once.
  static constexpr size_t kMaxDrainJobs = 4;

  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;

  // A free job, waiting for one while all are in use; nullptr once stopped.
  Job* Acquire() {
    std::unique_lock lock(mu_);
    free_cv_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    Job* job = free_.back();
    free_.pop_back();
    return job;
  }

  // Gives back a job that was acquired and not submitted, or that has been finished.
  void Release(Job* job) {
    job->Clear();
    job->done_ = false;
    job->next_work_ = job->next_ordered_ = nullptr;
    {
      std::lock_guard lock(mu_);
      free_.push_back(job);
    }
    free_cv_.notify_one();
  }

  // Hands a filled job to the workers; it is finished after every job submitted before it.
  void Submit(Job* job) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      (work_tail_ ? work_tail_->next_work_ : work_head_) = job;
      work_tail_ = job;
      (order_tail_ ? order_tail_->next_ordered_ : order_head_) = job;
      order_tail_ = job;
      const size_t queued = ++queued_;
      const size_t awake = workers_ - idle_ + signalled_;
      if (idle_ > signalled_ && queued > awake) {
        ++signalled_;
        wake = true;
      }
    }
    if (wake) work_cv_.notify_one();
  }

  // Takes a filled job into the order as Submit does, for the caller to work on and Complete
  // itself instead of a worker.
  void SubmitHere(Job* job) {
    std::lock_guard lock(mu_);
    (order_tail_ ? order_tail_->next_ordered_ : order_head_) = job;
    order_tail_ = job;
  }

  // The next submitted job to work on, waiting for one; nullptr once stopped. Called by the
  // workers only.
  Job* NextWork() {
    std::unique_lock lock(mu_);
    while (!stopped_ && work_head_ == nullptr) {
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
      if (signalled_ > 0) --signalled_;
    }
    if (stopped_) return nullptr;
    Job* job = work_head_;
    work_head_ = job->next_work_;
    if (work_head_ == nullptr) work_tail_ = nullptr;
    job->next_work_ = nullptr;
    --queued_;
    return job;
  }

  // Marks a job worked on. Returns the jobs that may be finished now, oldest first and linked
  // by Next, when the caller is to finish them (it then calls ContinueDrain until that returns
  // nullptr, releasing each job once finished); nullptr when another thread finishes them.
  Job* Complete(Job* job) {
    std::lock_guard lock(mu_);
    job->done_ = true;
    if (draining_) return nullptr;
    Job* ready = TakeReadyLocked();
    draining_ = ready != nullptr;
    return ready;
  }

  Job* ContinueDrain() {
    std::lock_guard lock(mu_);
    Job* ready = TakeReadyLocked();
    draining_ = ready != nullptr;
    return ready;
  }

  static Job* Next(Job* job) { return job->next_ordered_; }

  // Wakes every waiting thread; Acquire and NextWork return nullptr from now on.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    free_cv_.notify_all();
    work_cv_.notify_all();
  }

 protected:
  // workers: how many threads call NextWork.
  explicit OrderedQueue(size_t workers) : workers_(workers) {}
  ~OrderedQueue() = default;

  // Puts the owner's jobs into the pool, before any use.
  void AddFree(Job* job) { free_.push_back(job); }

  // Calls f on every submitted job not yet finished, with the queue locked.
  template <typename F>
  void ForEachPending(F f) {
    std::lock_guard lock(mu_);
    for (Job* job = order_head_; job != nullptr; job = job->next_ordered_) f(*job);
  }

 private:
  // Detaches the done jobs at the head of the order; mu_ is held.
  Job* TakeReadyLocked() {
    if (order_head_ == nullptr || !order_head_->done_) return nullptr;
    Job* first = order_head_;
    Job* last = first;
    for (size_t n = 1; n < kMaxDrainJobs && last->next_ordered_ && last->next_ordered_->done_;
         ++n) {
      last = last->next_ordered_;
    }
    order_head_ = last->next_ordered_;
    if (order_head_ == nullptr) order_tail_ = nullptr;
    last->next_ordered_ = nullptr;
    return first;
  }

  std::mutex mu_;
  std::condition_variable free_cv_;
  std::condition_variable work_cv_;
  const size_t workers_;
  size_t idle_ = 0;       // workers waiting for work
  size_t signalled_ = 0;  // of those, woken and not yet running
  size_t queued_ = 0;     // jobs submitted to the workers and not yet taken
  bool stopped_ = false;
  bool draining_ = false;
  std::vector<Job*> free_;
  Job* work_head_ = nullptr;
  Job* work_tail_ = nullptr;
  Job* order_head_ = nullptr;
  Job* order_tail_ = nullptr;
};

}  // namespace lumitrove::awg
