#include "dataplane/awg/open_queue.h"

#include "dataplane/awg/keypair.h"

namespace lumitrove::awg {

void OpenJob::Clear() {
  for (size_t i = 0; i < count; ++i) slots[i] = OpenSlot{};
  count = 0;
  // A receiver that never coalesces leaves the field alone: it must not see an old value.
  for (Datagram& d : datagrams) d.segment_size = 0;
}

OpenQueue::OpenQueue(size_t workers, size_t buffer_size)
    : OrderedQueue(workers),
      storage_(new uint8_t[workers * kJobsPerWorker * OpenJob::kBuffers * buffer_size]),
      jobs_(workers * kJobsPerWorker) {
  uint8_t* next = storage_.get();
  for (OpenJob& job : jobs_) {
    for (Datagram& d : job.datagrams) {
      d.buffer = {next, buffer_size};
      next += buffer_size;
    }
    AddFree(&job);
  }
}

void OpenQueue::ForgetPeer(const Peer* peer) {
  ForEachPending([peer](OpenJob& job) {
    for (size_t i = 0; i < job.count; ++i) {
      if (job.slots[i].peer == peer) job.slots[i] = OpenSlot{};
    }
  });
}

}  // namespace lumitrove::awg
