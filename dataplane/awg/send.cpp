// The send path: packets read from the packet device are matched to a peer by destination,
// padded, sealed with the peer's current keypair and sent; without a usable keypair they wait
// in the peer's staging queue while a handshake is started.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "dataplane/awg/device.h"
#include "dataplane/awg/wire_random.h"

namespace lumitrove::awg {
namespace {

// Room in front of a packet for the largest transport prefix and the header.
constexpr size_t kHeadroom = kMaxDatagramSize + kTransportHeaderSize;
constexpr size_t kFrameSize = kHeadroom + kMaxDatagramSize + kAeadTagSize + 16;

size_t RoundUp16(size_t n) { return (n + 15) & ~size_t{15}; }

size_t RoundUpToPadding(size_t n) {
  return (n + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple;
}

// Zero padding to the padding multiple, never past the MTU (packets of exactly the MTU get
// none).
size_t PaddedLength(size_t n, int mtu) {
  if (n == 0) return 0;
  if (mtu <= 0) return RoundUpToPadding(n);
  size_t m = static_cast<size_t>(mtu);
  if (n <= m) return std::min(RoundUpToPadding(n), m);
  size_t rest = n % m;
  return n - rest + std::min(RoundUpToPadding(rest), m);
}

}  // namespace

void Device::StartSealers() {
  // Frames are allocated once, their pages touched only as far as used.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  seal_queue_ = std::make_unique<SealQueue>(threads, kFrameSize);
  for (size_t i = 0; i < threads; ++i) seal_threads_.emplace_back([this] { RoutineSeal(); });
}

void Device::StopSealers() {
  seal_queue_->Stop();
  for (std::thread& t : seal_threads_) t.join();
  seal_threads_.clear();
  // Jobs sealed but not sent are dropped with the queue, as packets lost at shutdown.
  seal_queue_.reset();
}

void Device::RoutineReadPackets(base::Context ctx) {
  pthread_setname_np(pthread_self(), "awg-tun-read");
  if (packets_->ReadsFrames()) return ReadFrames(ctx);
  // After each blocking read, whatever else is ready at once is read into the same job.
  while (!ctx.Done()) {
    SealJob* job = seal_queue_->Acquire();
    if (job == nullptr) return;
    auto room = [&](size_t i) { return job->Frame(i).subspan(kHeadroom, kMaxDatagramSize); };
    auto n = packets_->Read(ctx, room(0));
    if (!n.ok()) {
      seal_queue_->Release(job);
      if (ctx.Done()) return;
      // An oversized packet is lost and the device stays up; a packet device that keeps
      // failing is not spun on.
      ctx.SleepFor(std::chrono::milliseconds(1));
      continue;
    }
    job->slots[0].length = *n;
    job->count = 1;
    while (job->count < SealJob::kSlots) {
      auto more = packets_->TryRead(room(job->count));
      if (!more.ok() || *more == 0) break;
      job->slots[job->count++].length = *more;
    }
    // A full job leaves more waiting: the sealing threads take it while this one reads on. (A
    // device that reads packets one at a time ends its burst with each large segment cut up,
    // so a burst here says nothing of what else is coming.)
    DispatchJob(*job, job->count == SealJob::kSlots ? SealBy::kWorkers : SealBy::kReader);
  }
}

void Device::ReadFrames(base::Context ctx) {
  // The frame read last and not yet dispatched: whether another one is ready at once decides
  // who seals it.
  SealJob* pending = nullptr;
  size_t burst = 0;  // bytes read since the device last had nothing waiting, pending's included
  while (!ctx.Done()) {
    SealJob* job = seal_queue_->Acquire();
    if (job == nullptr) break;
    if (pending != nullptr) {
      auto more = packets_->TryReadFrame(job->RawFrame());
      const bool ready = more.ok() && *more > 0;
      DispatchFrame(*pending, ready && burst > kWorkHereBytes ? SealBy::kWorkers : SealBy::kReader);
      pending = nullptr;
      if (ready) {
        job->raw_size = *more;
        burst += *more;
        pending = job;
        continue;
      }
      // Nothing ready (or a failure, which the wait below meets again): this thread sealed the
      // frame itself before it waits for the next.
    }
    auto n = packets_->ReadFrame(ctx, job->RawFrame());
    if (!n.ok()) {
      seal_queue_->Release(job);
      if (ctx.Done()) break;
      // A packet device that keeps failing is not spun on.
      ctx.SleepFor(std::chrono::milliseconds(1));
      continue;
    }
    job->raw_size = *n;
    burst = *n;
    pending = job;
  }
  if (pending != nullptr) seal_queue_->Release(pending);
}

void Device::DispatchFrame(SealJob& job, SealBy by) {
  switch (DispatchWholeFrame(job, by)) {
    case Dispatched::kNone:
      return;
    case Dispatched::kSubmitted:
      if (by == SealBy::kReader) SealAndFinish(&job);
      return;
    case Dispatched::kToCut:
      return CutFrame(job, by);
  }
}

Device::Dispatched Device::DispatchWholeFrame(SealJob& job, SealBy by) {
  std::shared_lock state(state_mu_);
  const auto frame = job.RawFrame().first(job.raw_size);
  Peer* peer = nullptr;
  // A frame the kernel should never hand over is dropped, as a packet it cannot take.
  if (job.segments.Reset(frame).ok() && job.segments.Count() > 0) {
    peer = allowed_ips_.LookupDestination(frame.subspan(ip::kVirtioNetHeaderSize));
  }
  if (peer == nullptr) {
    seal_queue_->Release(&job);
    return Dispatched::kNone;
  }
  // Frames of many small packets, or datagrams that would not fit behind the frame, and
  // packets that must wait for a session take the path of packets read one at a time.
  const size_t count = job.segments.Count();
  const size_t stride = DatagramStride(job.segments.MaxPacketSize());
  if (count > SealJob::kFrameSlots || count * stride > job.FrameOutput().size()) {
    return Dispatched::kToCut;
  }
  std::shared_ptr<Keypair> keypair = UsableSendKeypair(*peer, Clock::now());
  {
    std::lock_guard lock(peer->staged_mu);
    if (!peer->staged.empty()) keypair.reset();
  }
  const std::optional<uint64_t> first = keypair ? TakeCounters(*keypair, count) : std::nullopt;
  if (!first) return Dispatched::kToCut;
  for (size_t i = 0; i < count; ++i) {
    SealSlot& slot = job.slots[i];
    slot.peer = peer;
    slot.keypair = keypair;
    slot.counter = *first + i;
  }
  job.count = count;
  Submit(job, by);
  return Dispatched::kSubmitted;
}

void Device::CutFrame(SealJob& frame_job, SealBy by) {
  SealJob* job = nullptr;
  while (frame_job.segments.HasNext()) {
    if (job == nullptr && (job = seal_queue_->Acquire()) == nullptr) break;
    auto n = frame_job.segments.Next(job->Frame(job->count).subspan(kHeadroom, kMaxDatagramSize));
    if (n.ok()) job->slots[job->count++].length = *n;
    if (job->count == SealJob::kSlots) {
      DispatchJob(*job, by);
      job = nullptr;
    }
  }
  if (job != nullptr && job->count > 0) {
    DispatchJob(*job, by);
  } else if (job != nullptr) {
    seal_queue_->Release(job);
  }
  seal_queue_->Release(&frame_job);
}

void Device::Submit(SealJob& job, SealBy by) {
  if (by == SealBy::kReader) {
    seal_queue_->SubmitHere(&job);
  } else {
    seal_queue_->Submit(&job);
  }
}

size_t Device::DatagramStride(size_t packet_size) const {
  return RoundUp16(obfuscation_.Prefix(MessageType::kTransport) + kTransportHeaderSize +
                   RoundUpToPadding(packet_size) + kAeadTagSize);
}

void Device::DispatchJob(SealJob& job, SealBy by) {
  if (DispatchPackets(job, by) && by == SealBy::kReader) SealAndFinish(&job);
}

bool Device::DispatchPackets(SealJob& job, SealBy by) {
  std::shared_lock state(state_mu_);
  Peer* run_peer = nullptr;
  std::shared_ptr<Keypair> keypair;
  bool any = false;
  for (size_t i = 0; i < job.count; ++i) {
    SealSlot& slot = job.slots[i];
    if (slot.length == 0) continue;
    std::span<const uint8_t> packet = job.Frame(i).subspan(kHeadroom, slot.length);
    Peer* peer = allowed_ips_.LookupDestination(packet);
    if (peer == nullptr) continue;
    if (peer != run_peer) {
      run_peer = peer;
      keypair = UsableSendKeypair(*peer, Clock::now());
    }
    bool staged_empty;
    {
      std::lock_guard lock(peer->staged_mu);
      staged_empty = peer->staged.empty();
    }
    std::optional<uint64_t> counter;
    if (keypair && staged_empty) counter = TakeCounters(*keypair, 1);
    if (!counter) {
      // No session yet (or it just ran out): the packet waits in the peer's staging queue.
      keypair.reset();
      StagePacket(*peer, packet);
      FlushStaged(*peer);
      continue;
    }
    slot.peer = peer;
    slot.keypair = keypair;
    slot.counter = *counter;
    any = true;
  }
  if (!any) {
    seal_queue_->Release(&job);
    return false;
  }
  Submit(job, by);
  return true;
}

void Device::RoutineSeal() {
  pthread_setname_np(pthread_self(), "awg-seal");
  while (SealJob* job = seal_queue_->NextWork()) SealAndFinish(job);
}

void Device::SealAndFinish(SealJob* job) {
  std::shared_lock state(state_mu_);
  if (job->raw_size > 0) {
    CutAndSealFrame(*job);
  } else {
    SealPackets(*job);
  }
  for (SealJob* ready = seal_queue_->Complete(job); ready != nullptr;
       ready = seal_queue_->ContinueDrain()) {
    SendJobs(ready);
  }
}

void Device::CutAndSealFrame(SealJob& job) {
  // The datagrams are laid out one behind the other; the stride was checked when the job was
  // filled, and is checked again in case the prefix grew since.
  const std::span<uint8_t> out = job.FrameOutput();
  const size_t headroom = obfuscation_.Prefix(MessageType::kTransport) + kTransportHeaderSize;
  const size_t stride = DatagramStride(job.segments.MaxPacketSize());
  size_t at = 0;
  for (size_t i = 0; i < job.count; ++i) {
    SealSlot& slot = job.slots[i];
    auto n = at + stride <= out.size()
                 ? job.segments.Next(out.subspan(at + headroom, stride - headroom))
                 : base::Result<size_t>(base::Error("no room"));
    if (slot.peer == nullptr || !n.ok()) {
      slot = SealSlot{};
      continue;
    }
    slot.length = *n;
    slot.sealed = SealWithCounter(*slot.keypair, slot.counter, out.subspan(at, stride), headroom,
                                  *n, slot.wants_rekey);
    at += stride;
  }
}

void Device::SealPackets(SealJob& job) {
  for (size_t i = 0; i < job.count; ++i) {
    SealSlot& slot = job.slots[i];
    if (slot.peer == nullptr) continue;
    slot.sealed = SealWithCounter(*slot.keypair, slot.counter, job.Frame(i), kHeadroom, slot.length,
                                  slot.wants_rekey);
  }
}

void Device::SendJobs(SealJob* jobs) {
  // At most four jobs come at once: one run fits, whatever the peers.
  std::array<std::span<const uint8_t>, OrderedQueue<SealJob>::kMaxDrainJobs * SealJob::kFrameSlots>
      datagrams;
  size_t count = 0;
  Peer* run_peer = nullptr;
  bool rekey = false;
  auto flush = [&] {
    if (count > 0) SendSealed(*run_peer, {datagrams.data(), count}, true, rekey);
    count = 0;
    rekey = false;
  };
  for (SealJob* job = jobs; job != nullptr; job = SealQueue::Next(job)) {
    for (size_t i = 0; i < job->count; ++i) {
      const SealSlot& slot = job->slots[i];
      if (slot.peer == nullptr) continue;
      if (slot.peer != run_peer || count == datagrams.size()) {
        flush();
        run_peer = slot.peer;
      }
      datagrams[count++] = slot.sealed;
      rekey |= slot.wants_rekey;
    }
  }
  flush();
  for (SealJob* job = jobs; job != nullptr;) {
    SealJob* next = SealQueue::Next(job);
    seal_queue_->Release(job);
    job = next;
  }
}

std::shared_ptr<Keypair> Device::UsableSendKeypair(Peer& peer, Clock::time_point now) {
  std::shared_ptr<Keypair> keypair;
  {
    std::lock_guard lock(peer.mu);
    keypair = peer.current;
  }
  if (!keypair) return nullptr;
  if (now - keypair->created >= options_.timings.reject_after_time) return nullptr;
  if (keypair->send_counter.load(std::memory_order_relaxed) >= kRejectAfterMessages) {
    return nullptr;
  }
  return keypair;
}

std::optional<uint64_t> Device::TakeCounters(Keypair& keypair, uint64_t count) {
  uint64_t counter = keypair.send_counter.fetch_add(count, std::memory_order_relaxed);
  if (counter >= kRejectAfterMessages || kRejectAfterMessages - counter < count) {
    keypair.send_counter.store(kRejectAfterMessages);
    return std::nullopt;
  }
  return counter;
}

std::span<const uint8_t> Device::SealWithCounter(Keypair& keypair, uint64_t counter,
                                                 std::span<uint8_t> frame, size_t headroom,
                                                 size_t length, bool& wants_rekey) {
  size_t padded = PaddedLength(length, mtu_);
  uint8_t* plain = frame.data() + headroom;
  std::memset(plain + length, 0, padded - length);
  keypair.send_key.Seal(counter, {plain, padded}, plain);

  uint8_t* header = plain - kTransportHeaderSize;
  WriteLe32(header + transport::kType, obfuscation_.RandomHeader(MessageType::kTransport));
  WriteLe32(header + transport::kReceiver, keypair.remote_index);
  WriteLe64(header + transport::kCounter, counter);
  size_t prefix = obfuscation_.Prefix(MessageType::kTransport);
  uint8_t* start = header - prefix;
  if (prefix > 0) WireRandomBytes({start, prefix});
  if (counter > kRekeyAfterMessages ||
      (keypair.initiator && Clock::now() - keypair.created >= options_.timings.rekey_after_time)) {
    wants_rekey = true;
  }
  return std::span<const uint8_t>(start, prefix + kTransportHeaderSize + padded + kAeadTagSize);
}

void Device::SendSealed(Peer& peer, std::span<const std::span<const uint8_t>> datagrams, bool data,
                        bool wants_rekey) {
  if (SendDatagrams(peer, datagrams).ok()) {
    TimersAnyAuthenticatedPacketTraversal(peer);
    TimersAnyAuthenticatedPacketSent(peer);
    if (data) TimersDataSent(peer);
  }
  if (wants_rekey) SendInitiation(peer, false);
}

bool Device::SealAndSend(Peer& peer, Keypair& keypair, std::span<uint8_t> frame, size_t headroom,
                         size_t length) {
  auto counter = TakeCounters(keypair, 1);
  if (!counter) return false;
  bool rekey = false;
  auto sealed = SealWithCounter(keypair, *counter, frame, headroom, length, rekey);
  SendSealed(peer, {&sealed, 1}, length > 0, rekey);
  return true;
}

base::Status Device::SendDatagrams(Peer& peer,
                                   std::span<const std::span<const uint8_t>> datagrams) {
  Endpoint to;
  {
    std::lock_guard lock(peer.mu);
    to = peer.endpoint;
  }
  if (to.empty()) return base::Error("peer has no endpoint");
  auto status = bind_->Send(datagrams, to);
  if (status.ok()) {
    uint64_t total = 0;
    for (auto d : datagrams) total += d.size();
    peer.tx_bytes.fetch_add(total, std::memory_order_relaxed);
  }
  return status;
}

void Device::StagePacket(Peer& peer, std::span<const uint8_t> packet) {
  std::lock_guard lock(peer.staged_mu);
  if (peer.staged.size() >= kMaxStagedPackets) peer.staged.pop_front();
  peer.staged.emplace_back(packet.begin(), packet.end());
}

void Device::FlushStaged(Peer& peer) {
  if (!up_) return;
  std::lock_guard flushing(peer.flush_mu);
  for (;;) {
    auto keypair = UsableSendKeypair(peer, Clock::now());
    if (!keypair) {
      bool any;
      {
        std::lock_guard lock(peer.staged_mu);
        any = !peer.staged.empty();
      }
      if (any) SendInitiation(peer, false);
      return;
    }
    std::vector<uint8_t> packet;
    {
      std::lock_guard lock(peer.staged_mu);
      if (peer.staged.empty()) return;
      packet = std::move(peer.staged.front());
      peer.staged.pop_front();
    }
    // Staged packets and keepalives are sealed in a per-thread frame, not a fresh one.
    thread_local std::vector<uint8_t> frame(kFrameSize);
    if (!packet.empty()) std::memcpy(frame.data() + kHeadroom, packet.data(), packet.size());
    if (!SealAndSend(peer, *keypair, frame, kHeadroom, packet.size())) {
      StagePacket(peer, packet);
    }
  }
}

void Device::ConfirmSession(Peer& peer) {
  {
    std::lock_guard flushing(peer.flush_mu);
    std::shared_ptr<Keypair> current;
    {
      std::lock_guard lock(peer.mu);
      current = peer.current;
    }
    std::lock_guard lock(peer.staged_mu);
    // Staged packets confirm it themselves; so does anything already sent under it.
    if (peer.staged.empty() && current && current->send_counter.load() == 0) {
      peer.staged.emplace_back();
    }
  }
  FlushStaged(peer);
}

void Device::SendKeepalive(Peer& peer) {
  {
    std::lock_guard lock(peer.staged_mu);
    if (peer.staged.empty()) peer.staged.emplace_back();
  }
  FlushStaged(peer);
}

void Device::SendInitiation(Peer& peer, bool is_retry) {
  if (!up_ || !private_key_ || IsZero(peer.static_shared)) return;
  const Clock::time_point now = Clock::now();
  std::array<uint8_t, kInitiationSize> msg{};
  {
    std::lock_guard lock(peer.mu);
    if (peer.last_initiation_sent &&
        now - *peer.last_initiation_sent < options_.timings.rekey_timeout) {
      return;
    }
    peer.last_initiation_sent = now;
    if (peer.handshake.state != Handshake::State::kZeroed) {
      indices_.Release(peer.handshake.local_index);
      peer.handshake.state = Handshake::State::kZeroed;
    }
    Key ephemeral = NewPrivateKey();
    uint32_t index = indices_.Allocate(&peer);
    auto hash = WriteInitiation(public_key_, peer.public_key, peer.static_shared, ephemeral,
                                Tai64nFromUnixNanos(options_.wall_clock()), index, msg);
    if (!hash) {
      indices_.Release(index);
      return;
    }
    peer.handshake.state = Handshake::State::kInitiationCreated;
    peer.handshake.hash = *hash;
    peer.handshake.ephemeral = ephemeral;
    peer.handshake.local_index = index;
    Wipe(ephemeral);
  }
  if (!is_retry) peer.timers.handshake_attempts = 0;
  WriteLe32(msg.data(), obfuscation_.RandomHeader(MessageType::kInitiation));
  peer.cookies.AddMacs(msg, now);

  // Signature datagrams, then junk, then the padded initiation, each its own datagram.
  std::vector<std::vector<uint8_t>> storage;
  const uint32_t unix_seconds = static_cast<uint32_t>(options_.wall_clock() / 1000000000);
  for (const auto& sig : obfuscation_.i) {
    if (!sig) continue;
    sig->Render(storage.emplace_back(sig->size()), unix_seconds);
  }
  if (obfuscation_.JunkEnabled()) {
    for (uint32_t j = 0; j < obfuscation_.jc; ++j) {
      std::vector<uint8_t>& junk =
          storage.emplace_back(WireRandomInRange(obfuscation_.jmin, obfuscation_.jmax));
      WireRandomBytes(junk);
    }
  }
  std::vector<uint8_t>& padded =
      storage.emplace_back(obfuscation_.Prefix(MessageType::kInitiation) + kInitiationSize);
  WireRandomBytes({padded.data(), padded.size() - kInitiationSize});
  std::memcpy(padded.data() + padded.size() - kInitiationSize, msg.data(), kInitiationSize);
  std::vector<std::span<const uint8_t>> datagrams(storage.begin(), storage.end());

  // A failed send still arms the retransmission, so a transient error cannot end the
  // handshake attempts.
  if (SendDatagrams(peer, datagrams).ok()) {
    TimersAnyAuthenticatedPacketTraversal(peer);
    TimersAnyAuthenticatedPacketSent(peer);
  }
  TimersHandshakeInitiated(peer);
}

}  // namespace lumitrove::awg
