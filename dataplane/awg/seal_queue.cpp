/*
 * Divides one allocation evenly among a fixed pool of sealing jobs, empties jobs, and blanks the
 * slots of a removed peer so that sealing and sending skip them.
 */
#include "dataplane/awg/seal_queue.h"

#include "dataplane/awg/keypair.h"

namespace lumitrove::awg {

void SealJob::Clear() {
  for (size_t i = 0; i < count; ++i) slots[i] = SealSlot{};
  count = 0;
  raw_size = 0;
  segments.Clear();
}

SealQueue::SealQueue(size_t workers, size_t frame_size)
    : OrderedQueue(workers),
      storage_(new uint8_t[workers * kJobsPerWorker * SealJob::kSlots * frame_size]),
      jobs_(workers * kJobsPerWorker) {
  for (size_t i = 0; i < jobs_.size(); ++i) {
    // With 2 workers there are 8 jobs of 16 frames each, and job 3 starts at frame 48.
    jobs_[i].frames = storage_.get() + i * SealJob::kSlots * frame_size;
    jobs_[i].frame_size = frame_size;
    AddFree(&jobs_[i]);
  }
}

void SealQueue::ForgetPeer(const Peer* peer) {
  ForEachPending([peer](SealJob& job) {
    for (size_t i = 0; i < job.count; ++i) {
      if (job.slots[i].peer == peer) job.slots[i] = SealSlot{};
    }
  });
}

}  // namespace lumitrove::awg
