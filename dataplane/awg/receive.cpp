// The receive path: datagrams are classified by size and header, handshake messages checked
// (MACs, cookies) and answered, transport messages opened, checked against replay and the
// allowed IPs of their peer and written to the packet device.

#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <thread>

#include "dataplane/awg/device.h"
#include "dataplane/awg/wire_random.h"
#include "ip/headers.h"

namespace lumitrove::awg {

// hardware_concurrency() may return 0 when the core count is unknown; the clamp makes that 2
// threads, while 4 cores give 4 and 32 give 8.
void Device::StartOpeners() {
  // Buffers are allocated once, their pages touched only as far as datagrams reach.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  open_queue_ = std::make_unique<OpenQueue>(threads, kMaxDatagramSize);
  for (size_t i = 0; i < threads; ++i) open_threads_.emplace_back([this] { RoutineOpen(); });
}

// The order matters: the threads must be told to stop and be joined before the queue goes.
// RoutineReceive uses the queue too, so the receiving threads must have ended by then.
void Device::StopOpeners() {
  open_queue_->Stop();
  for (std::thread& t : open_threads_) t.join();
  open_threads_.clear();
  // Datagrams received but not delivered are dropped with the queue, as lost at shutdown.
  open_queue_.reset();
}

void Device::RoutineReceive(base::Context ctx, Receiver receiver) {
  pthread_setname_np(pthread_self(), "awg-udp-recv");
  std::vector<std::span<const uint8_t>> inbound;
  inbound.reserve(OpenQueue::kMaxDrainJobs * OpenJob::kSlots);
  size_t burst = 0;  // bytes received since the socket was last found drained
  while (!ctx.Done()) {
    OpenJob* job = open_queue_->Acquire();
    if (job == nullptr) return;
    auto n = receiver(ctx, job->datagrams);
    if (!n.ok()) {
      open_queue_->Release(job);
      if (ctx.Done()) return;
      // A socket error other than our own shutdown: back off briefly instead of spinning.
      ctx.SleepFor(std::chrono::milliseconds(10));
      continue;
    }
    // A batch that did not fill the job found the socket drained, and a burst no larger than
    // this thread opens in good time gains nothing from more cores: this thread opens it
    // itself rather than wake an opening thread, and reads on afterwards.
    const bool drained = *n < job->datagrams.size();
    for (size_t i = 0; i < *n; ++i) burst += job->datagrams[i].size;
    // burst adds up over full batches and restarts after one that was not full. A long run
    // therefore starts on this thread and moves to the opening threads once it passes
    // kWorkHereBytes.
    const bool here = drained || burst <= kWorkHereBytes;
    if (drained) burst = 0;
    bool any = false;
    {
      std::shared_lock state(state_mu_);
      for (size_t i = 0; i < *n; ++i) {
        Datagram& d = job->datagrams[i];
        // Coalesced datagrams are taken apart here; a buffer can hold no more than the slots
        // kept for it.
        const size_t segments = std::min(d.Segments(), OpenJob::kMaxSegments);
        for (size_t k = 0; k < segments; ++k) {
          OpenSlot& slot = job->slots[job->count++];
          slot.source = &d.source;
          // With any = any || ... the handling would stop at the first transport message. A
          // segment with nothing to open still uses up its slot, whose null peer makes the later
          // passes skip it.
          any |= HandleDatagram(d.Segment(k), d.source, slot);
        }
      }
      // Submitted under the state lock, so that a peer's removal finds the job.
      if (!any) {
        open_queue_->Release(job);
      } else if (here) {
        open_queue_->SubmitHere(job);
      } else {
        open_queue_->Submit(job);
      }
    }
    // Outside the block above, because OpenAndFinish locks state_mu_ itself and one thread must
    // not lock a std::shared_mutex twice.
    if (any && here) OpenAndFinish(job, inbound);
  }
}

void Device::RoutineOpen() {
  pthread_setname_np(pthread_self(), "awg-open");
  std::vector<std::span<const uint8_t>> inbound;
  inbound.reserve(OpenQueue::kMaxDrainJobs * OpenJob::kSlots);
  while (OpenJob* job = open_queue_->NextWork()) OpenAndFinish(job, inbound);
}

// Runs on opening threads and on the receiving thread alike. The shared state lock is held through
// delivery, as the slots hold plain Peer pointers.
void Device::OpenAndFinish(OpenJob* job, std::vector<std::span<const uint8_t>>& inbound) {
  std::shared_lock state(state_mu_);
  for (size_t i = 0; i < job->count; ++i) {
    OpenSlot& slot = job->slots[i];
    if (slot.peer == nullptr) continue;
    // Opens in place: the plaintext replaces the ciphertext, and DeliverTransport reads it there.
    // Jobs may be opened out of order, so the replay check waits for delivery.
    slot.opened = slot.keypair->receive_key.Open(slot.counter, slot.sealed, slot.sealed.data());
  }
  for (OpenJob* ready = open_queue_->Complete(job); ready != nullptr;
       ready = open_queue_->ContinueDrain()) {
    DeliverJobs(ready, inbound);
  }
}

void Device::DeliverJobs(OpenJob* jobs, std::vector<std::span<const uint8_t>>& inbound) {
  // The packet device gets the run in one call: it may merge consecutive segments of a flow.
  inbound.clear();
  for (OpenJob* job = jobs; job != nullptr; job = OpenQueue::Next(job)) {
    for (size_t i = 0; i < job->count; ++i) {
      OpenSlot& slot = job->slots[i];
      if (slot.peer != nullptr && slot.opened) DeliverTransport(slot, inbound);
    }
  }
  // The spans in inbound point into the jobs' buffers, so the write must come before the jobs are
  // released below.
  if (!inbound.empty()) (void)packets_->WriteBatch(inbound);
  for (OpenJob* job = jobs; job != nullptr;) {
    OpenJob* next = OpenQueue::Next(job);
    open_queue_->Release(job);
    job = next;
  }
}

// Returns true only for a transport message that was put into slot and still has to be opened.
// Handshake messages and cookie replies are dealt with before it returns. Called with state_mu_
// held shared.
bool Device::HandleDatagram(std::span<uint8_t> datagram, const Endpoint& source, OpenSlot& slot) {
  auto kind = obfuscation_.Classify(datagram);
  if (!kind) return false;
  std::span<uint8_t> msg = datagram.subspan(kind->offset);
  switch (kind->type) {
    case MessageType::kTransport:
      return PrepareTransport(msg, slot);
    case MessageType::kCookieReply:
      HandleCookieReply(msg);
      return false;
    case MessageType::kInitiation:
    case MessageType::kResponse:
      if (!cookie_checker_.CheckMac1(msg)) {
        // A transport packet whose size and bytes happen to look like a handshake.
        if (auto transport = obfuscation_.ClassifyAsTransport(datagram)) {
          return PrepareTransport(datagram.subspan(transport->offset), slot);
        }
        return false;
      }
      // HandleInitiation and HandleResponse dereference private_key_ without a check of their own,
      // so a device without a key must stop here.
      if (!private_key_) return false;
      // Both handshake messages carry their sender's index at the same offset.
      static_assert(initiation::kSender == response::kSender);
      if (!CheckHandshakeMacs(msg, ReadLe32(msg.data() + initiation::kSender), source)) {
        return false;
      }
      if (kind->type == MessageType::kInitiation) {
        HandleInitiation(msg, source);
      } else {
        HandleResponse(msg, source);
      }
      return false;
  }
  return false;
}

// Counts calls in windows of at least one second, so it should be asked once per handshake
// message. With a limit of 20, the 21st call in a window is the first to return true. The option,
// when set, replaces the count.
bool Device::UnderLoad() {
  if (options_.under_load) return options_.under_load();
  std::lock_guard lock(load_mu_);
  Clock::time_point now = Clock::now();
  if (now - load_window_start_ >= std::chrono::seconds(1)) {
    load_window_start_ = now;
    load_count_ = 0;
  }
  return ++load_count_ > kUnderLoadHandshakesPerSecond;
}

// Without load, MAC2 is not looked at. Under load, a message lacking a valid MAC2 gets only a
// cookie reply, sent straight to source because no peer has been identified yet, and false makes
// the caller drop it.
bool Device::CheckHandshakeMacs(std::span<const uint8_t> msg, uint32_t sender,
                                const Endpoint& source) {
  if (!UnderLoad()) return true;
  Clock::time_point now = Clock::now();
  if (cookie_checker_.CheckMac2(msg, source, now)) return true;
  std::array<uint8_t, kCookieReplySize> reply{};
  cookie_checker_.MakeReply(msg, sender, source, now, reply);
  WriteLe32(reply.data(), obfuscation_.RandomHeader(MessageType::kCookieReply));
  size_t prefix = obfuscation_.Prefix(MessageType::kCookieReply);
  std::vector<uint8_t> datagram(prefix + reply.size());
  WireRandomBytes({datagram.data(), prefix});
  std::memcpy(datagram.data() + prefix, reply.data(), reply.size());
  std::span<const uint8_t> one(datagram);
  (void)bind_->Send({&one, 1}, source);
  return false;
}

void Device::UpdateEndpoint(Peer& peer, const Endpoint& source) {
  std::lock_guard lock(peer.mu);
  if (peer.roaming_disabled || source.empty()) return;
  if (!(peer.endpoint == source)) peer.endpoint = source;
}

// Gives up the index along with this reference; slots still waiting in a job may hold the keypair
// and keep it alive. The caller holds peer.mu.
void Device::DropKeypair(std::shared_ptr<Keypair>& slot) {
  if (!slot) return;
  indices_.Release(slot->local_index);
  slot.reset();
}

// Needs peer.mu, and takes over local_index until the keypair is dropped. From previous A, current
// B and next C, a new keypair D leads to previous C and current D as initiator, with A and B
// dropped; as responder, B stays current and D becomes next, with A and C dropped.
void Device::InstallKeypair(Peer& peer, const Key& chain, bool initiator, uint32_t local_index,
                            uint32_t remote_index) {
  Key send;
  Key receive;
  DeriveTransportKeys(chain, initiator, send, receive);
  auto keypair = std::make_shared<Keypair>(send, receive);
  Wipe(send);
  Wipe(receive);
  keypair->created = Clock::now();
  keypair->initiator = initiator;
  keypair->local_index = local_index;
  keypair->remote_index = remote_index;
  indices_.AttachKeypair(local_index, keypair);
  if (initiator) {
    if (peer.next) {
      DropKeypair(peer.previous);
      peer.previous = std::move(peer.next);
      DropKeypair(peer.current);
    } else {
      DropKeypair(peer.previous);
      peer.previous = std::move(peer.current);
    }
    peer.current = std::move(keypair);
  } else {
    DropKeypair(peer.next);
    DropKeypair(peer.previous);
    peer.next = std::move(keypair);
  }
}

void Device::HandleInitiation(std::span<uint8_t> msg, const Endpoint& source) {
  auto start = ReadInitiationStatic(*private_key_, public_key_, msg.first<kInitiationSize>());
  if (!start) return;
  Peer* peer = FindPeerLocked(start->peer_public);
  if (peer == nullptr || IsZero(peer->static_shared)) return;

  std::array<uint8_t, kResponseSize> reply{};
  {
    // Released before the reply is sent, as SendDatagrams locks peer.mu again and std::mutex is
    // not recursive.
    std::lock_guard lock(peer->mu);
    auto timestamp = ReadInitiationTimestamp(*start, peer->static_shared,
                                             std::span<const uint8_t, kInitiationSize>(msg));
    if (!timestamp) return;
    Clock::time_point now = Clock::now();
    // TAI64N is big-endian, so byte order is time order. An equal timestamp is refused too.
    if (std::memcmp(timestamp->data(), peer->latest_timestamp.data(), timestamp->size()) <= 0) {
      return;  // replayed
    }
    if (peer->last_initiation_consumed &&
        now - *peer->last_initiation_consumed < kInitiationFloodInterval) {
      return;
    }
    // Stored only after both checks, so an initiation refused for coming too soon does not restart
    // the flood interval.
    peer->latest_timestamp = *timestamp;
    peer->last_initiation_consumed = now;
    peer->rx_bytes.fetch_add(kInitiationSize, std::memory_order_relaxed);
    if (!peer->roaming_disabled && !source.empty()) peer->endpoint = source;

    // A handshake this side began is given up for the peer's: with its state cleared,
    // HandleResponse ignores a late answer to it.
    if (peer->handshake.state != Handshake::State::kZeroed) {
      indices_.Release(peer->handshake.local_index);
      peer->handshake.state = Handshake::State::kZeroed;
    }
    Key ephemeral = NewPrivateKey();
    uint32_t index = indices_.Allocate(peer);
    auto chain = WriteResponse(*start, peer->preshared_key, ephemeral, index, reply);
    Wipe(ephemeral);
    if (!chain) {
      indices_.Release(index);
      return;
    }
    InstallKeypair(*peer, *chain, /*initiator=*/false, index, start->sender);
  }
  WriteLe32(reply.data(), obfuscation_.RandomHeader(MessageType::kResponse));
  // The MACs cover the message from its first byte, so the header must be written before them; the
  // random prefix stays outside.
  peer->cookies.AddMacs(reply, Clock::now());
  size_t prefix = obfuscation_.Prefix(MessageType::kResponse);
  std::vector<uint8_t> datagram(prefix + reply.size());
  WireRandomBytes({datagram.data(), prefix});
  std::memcpy(datagram.data() + prefix, reply.data(), reply.size());
  std::span<const uint8_t> one(datagram);

  TimersAnyAuthenticatedPacketReceived(*peer);
  TimersAnyAuthenticatedPacketTraversal(*peer);
  if (SendDatagrams(*peer, {&one, 1}).ok()) {
    TimersAnyAuthenticatedPacketTraversal(*peer);
    TimersAnyAuthenticatedPacketSent(*peer);
  }
  TimersSessionDerived(*peer);
}

void Device::HandleResponse(std::span<uint8_t> msg, const Endpoint& source) {
  uint32_t receiver = ReadLe32(msg.data() + response::kReceiver);
  auto entry = indices_.Lookup(receiver);
  if (!entry || entry->keypair) return;
  Peer& peer = *entry->peer;
  {
    std::lock_guard lock(peer.mu);
    Handshake& hs = peer.handshake;
    // Lookup ran without peer.mu, so the handshake may have been replaced meanwhile; the index is
    // compared again under the lock.
    if (hs.state != Handshake::State::kInitiationCreated || hs.local_index != receiver) return;
    auto chain = ReadResponse(hs.hash, *private_key_, hs.ephemeral, peer.preshared_key,
                              std::span<const uint8_t, kResponseSize>(msg));
    if (!chain) return;
    uint32_t remote = ReadLe32(msg.data() + response::kSender);
    // The state is cleared without releasing the index, because InstallKeypair gives the same
    // index to the new keypair.
    hs.state = Handshake::State::kZeroed;
    Wipe(hs.ephemeral);
    InstallKeypair(peer, *chain, /*initiator=*/true, receiver, remote);
    if (!peer.roaming_disabled && !source.empty()) peer.endpoint = source;
  }
  peer.rx_bytes.fetch_add(kResponseSize, std::memory_order_relaxed);
  TimersAnyAuthenticatedPacketReceived(peer);
  TimersAnyAuthenticatedPacketTraversal(peer);
  TimersSessionDerived(peer);
  TimersHandshakeComplete(peer);
  // The responder uses the new keys only once something arrives under them.
  ConfirmSession(peer);
}

void Device::HandleCookieReply(std::span<const uint8_t> msg) {
  auto entry = indices_.Lookup(ReadLe32(msg.data() + cookie_reply::kReceiver));
  if (!entry) return;
  (void)entry->peer->cookies.ConsumeReply(msg, Clock::now());
}

// Fills slot only after the checks have passed; on false its peer stays null. Nothing is
// authenticated yet, so the peer's timers, byte counts and endpoint are left alone.
bool Device::PrepareTransport(std::span<uint8_t> msg, OpenSlot& slot) {
  auto entry = indices_.Lookup(ReadLe32(msg.data() + transport::kReceiver));
  if (!entry || !entry->keypair) return false;
  if (Clock::now() - entry->keypair->created >= options_.timings.reject_after_time) return false;
  slot.peer = entry->peer;
  slot.keypair = std::move(entry->keypair);
  slot.counter = ReadLe64(msg.data() + transport::kCounter);
  slot.sealed = msg.subspan(kTransportHeaderSize);
  return true;
}

// Called only for messages that opened, so one that fails authentication cannot use up a counter,
// move the endpoint or confirm a session.
void Device::DeliverTransport(OpenSlot& slot, std::vector<std::span<const uint8_t>>& inbound) {
  Keypair& keypair = *slot.keypair;
  Peer& peer = *slot.peer;
  // In the order the datagrams were read, whichever thread opened them.
  if (!keypair.AcceptCounter(slot.counter)) return;
  const Clock::time_point now = Clock::now();
  uint8_t* plain = slot.sealed.data();
  const size_t plain_size = slot.sealed.size() - kAeadTagSize;

  bool promoted = false;
  {
    std::lock_guard lock(peer.mu);
    // The first message under next shows that the initiator has the new keys. Until then the
    // responder sends under current, the only keypair UsableSendKeypair looks at.
    if (peer.next.get() == &keypair) {
      DropKeypair(peer.previous);
      peer.previous = std::move(peer.current);
      peer.current = std::move(peer.next);
      promoted = true;
    }
  }
  peer.rx_bytes.fetch_add(kTransportHeaderSize + slot.sealed.size(), std::memory_order_relaxed);
  UpdateEndpoint(peer, *slot.source);
  if (promoted) {
    TimersHandshakeComplete(peer);
    FlushStaged(peer);
  }
  TimersAnyAuthenticatedPacketReceived(peer);
  TimersAnyAuthenticatedPacketTraversal(peer);

  const auto& t = options_.timings;
  // Only the keypair's initiator renews here. With times of 180, 10 and 5 seconds, this begins at
  // an age of 165. The exchange comes last, so the flag is set only once that age is reached, and
  // one thread alone finds it false.
  if (keypair.initiator &&
      now - keypair.created >= t.reject_after_time - t.keepalive_timeout - t.rekey_timeout &&
      !peer.timers.sent_lastminute_handshake.exchange(true)) {
    SendInitiation(peer, false);
  }

  if (plain_size == 0) return;  // keepalive
  TimersDataReceived(peer);
  // The sender may have added zero padding, so the packet is cut back to the length found here; 0
  // drops it.
  size_t length = ip::PacketLength({plain, plain_size});
  if (length == 0) return;
  std::span<const uint8_t> packet(plain, length);
  // The source address must belong to the peer whose keys opened the packet, or one peer could
  // send in another's name.
  if (allowed_ips_.LookupSource(packet) != &peer) return;
  inbound.push_back(packet);
}

}  // namespace lumitrove::awg
