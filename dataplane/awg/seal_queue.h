#pragma once

// The hand-over between the thread that reads the packet device and the threads that seal:
// a fixed pool of jobs (each a run of packets in frames of its own), a work queue the sealing
// threads take from, and the order the jobs were submitted in. A job leaves (is sent) only
// after every job submitted before it, so each peer's datagrams leave in the order their
// counters were taken, however the sealing threads overtake one another.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lumitrove::awg {

class Peer;
struct Keypair;

// One packet of a job: null peer when it is not to be sent (dropped, staged or its peer gone).
struct SealSlot {
  Peer* peer = nullptr;
  std::shared_ptr<Keypair> keypair;
  uint64_t counter = 0;
  size_t length = 0;
  std::span<const uint8_t> sealed;  // set by the sealing thread
  bool wants_rekey = false;
};

struct SealJob {
  static constexpr size_t kSlots = 16;

  // Frame i: the packet at [headroom, headroom + length), sealed in place.
  std::span<uint8_t> Frame(size_t i) { return {frames + i * frame_size, frame_size}; }

  std::array<SealSlot, kSlots> slots;
  size_t count = 0;

 private:
  friend class SealQueue;
  uint8_t* frames = nullptr;
  size_t frame_size = 0;
  bool done = false;
  SealJob* next_work = nullptr;
  SealJob* next_ordered = nullptr;
};

class SealQueue {
 public:
  // jobs jobs of SealJob::kSlots frames of frame_size bytes each, all allocated here.
  SealQueue(size_t jobs, size_t frame_size);
  SealQueue(const SealQueue&) = delete;
  SealQueue& operator=(const SealQueue&) = delete;

  // A free job, waiting for one while all are in use; nullptr once stopped.
  SealJob* Acquire();
  // Gives back a job that was acquired and not submitted, or that has been sent.
  void Release(SealJob* job);
  // Hands a filled job to the sealing threads; it leaves after every job submitted before it.
  void Submit(SealJob* job);
  // The next submitted job to seal, waiting for one; nullptr once stopped.
  SealJob* NextWork();

  // Marks a sealed job done. Returns the jobs that may leave now, oldest first and linked
  // by Next, when the caller is to send them (it then calls ContinueDrain until that returns
  // nullptr, releasing each job after sending it); nullptr when another thread sends them.
  SealJob* Complete(SealJob* job);
  SealJob* ContinueDrain();
  static SealJob* Next(SealJob* job) { return job->next_ordered; }

  // Forgets a peer that is being removed: its packets in every job not yet sent are dropped.
  // The caller makes sure no thread is sealing or sending meanwhile.
  void ForgetPeer(const Peer* peer);
  // Wakes every waiting thread; Acquire and NextWork return nullptr from now on.
  void Stop();

 private:
  // Detaches the done jobs at the head of the order; mu_ is held.
  SealJob* TakeReadyLocked();

  std::mutex mu_;
  std::condition_variable free_cv_;
  std::condition_variable work_cv_;
  bool stopped_ = false;
  bool draining_ = false;
  std::unique_ptr<uint8_t[]> storage_;
  std::vector<SealJob> jobs_;
  std::vector<SealJob*> free_;
  SealJob* work_head_ = nullptr;
  SealJob* work_tail_ = nullptr;
  SealJob* order_head_ = nullptr;
  SealJob* order_tail_ = nullptr;
};

}  // namespace lumitrove::awg
