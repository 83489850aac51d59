#pragma once

// The jobs of the opening threads: one batch of datagrams as a receiver read it, the transport
// messages among them found and matched to their keypair by the receiving thread, opened in
// place by whichever thread takes the job, and delivered (replay window, allowed IPs, the
// packet device) in the order the batches were read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dataplane/awg/bind.h"
#include "dataplane/awg/ordered_queue.h"

namespace lumitrove::awg {

class Peer;
struct Keypair;

// One datagram of a job: null peer when there is nothing to deliver (a handshake message, a
// datagram dropped on arrival or its peer gone).
struct OpenSlot {
  Peer* peer = nullptr;
  const Endpoint* source = nullptr;
  std::shared_ptr<Keypair> keypair;
  uint64_t counter = 0;
  std::span<uint8_t> sealed;  // ciphertext and tag, opened in place
  bool opened = false;        // set by the opening thread
};

struct OpenJob : OrderedJob<OpenJob> {
  // Receive buffers of a job, and the datagrams they can hold: the kernel coalesces at most 64.
  static constexpr size_t kBuffers = 8;
  static constexpr size_t kMaxSegments = 64;
  static constexpr size_t kSlots = kBuffers * kMaxSegments;

  void Clear();

  // Their buffers are the job's own; the receiver fills sizes and sources.
  std::array<Datagram, kBuffers> datagrams;
  std::array<OpenSlot, kSlots> slots;
  size_t count = 0;  // of slots
};

class OpenQueue : public OrderedQueue<OpenJob> {
 public:
  // Fewer than the sealing threads have: a job's buffers fill up to 64 KiB each once the
  // kernel coalesces, and every page filled once stays with the process.
  static constexpr size_t kJobsPerWorker = 2;

  // Jobs for workers opening threads, with buffers of buffer_size bytes for each datagram, all
  // allocated here.
  OpenQueue(size_t workers, size_t buffer_size);

  // Forgets a peer that is being removed: its datagrams in every job not yet delivered are
  // dropped. The caller makes sure no thread is opening or delivering meanwhile.
  void ForgetPeer(const Peer* peer);

 private:
  std::unique_ptr<uint8_t[]> storage_;
  std::vector<OpenJob> jobs_;
};

}  // namespace lumitrove::awg
