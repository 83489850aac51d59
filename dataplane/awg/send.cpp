// The send path: packets read from the packet device are matched to a peer by destination,
// padded, sealed with the peer's current keypair and sent; without a usable keypair they wait
// in the peer's staging queue while a handshake is started.

#include <cstring>
#include <memory>
#include <shared_mutex>

#include "dataplane/awg/device.h"

namespace lumitrove::awg {
namespace {

// Room in front of a packet for the largest transport prefix and the header.
constexpr size_t kHeadroom = kMaxDatagramSize + kTransportHeaderSize;
constexpr size_t kFrameSize = kHeadroom + kMaxDatagramSize + kAeadTagSize + 16;

size_t RoundUp16(size_t n) { return (n + 15) & ~size_t{15}; }

// Zero padding to a multiple of 16, never past the MTU (packets of exactly the MTU get none).
size_t PaddedLength(size_t n, int mtu) {
  if (n == 0) return 0;
  if (mtu <= 0) return RoundUp16(n);
  size_t m = static_cast<size_t>(mtu);
  if (n <= m) return std::min(RoundUp16(n), m);
  size_t rest = n % m;
  return n - rest + std::min(RoundUp16(rest), m);
}

}  // namespace

void Device::RoutineReadPackets(base::Context ctx) {
  // After each blocking read, whatever else is ready at once is read too, and consecutive
  // packets of one peer go to the bind in one call (which can hand them to the kernel in one
  // system call). Frames are allocated once; their pages are touched only as far as used.
  constexpr size_t kBatch = 64;
  std::vector<std::unique_ptr<uint8_t[]>> frames;
  for (size_t i = 0; i < kBatch; ++i) frames.emplace_back(new uint8_t[kFrameSize]);
  auto room = [&](size_t i) {
    return std::span<uint8_t>(frames[i].get() + kHeadroom, kMaxDatagramSize);
  };
  size_t lengths[kBatch];
  std::vector<std::span<const uint8_t>> datagrams;
  datagrams.reserve(kBatch);

  while (!ctx.Done()) {
    auto n = packets_->Read(ctx, room(0));
    if (!n.ok()) {
      if (ctx.Done()) return;
      // An oversized packet is lost and the device stays up; a packet device that keeps
      // failing is not spun on.
      ctx.SleepFor(std::chrono::milliseconds(1));
      continue;
    }
    lengths[0] = *n;
    size_t count = 1;
    while (count < kBatch) {
      auto more = packets_->TryRead(room(count));
      if (!more.ok() || *more == 0) break;
      lengths[count++] = *more;
    }

    std::shared_lock state(state_mu_);
    Peer* batch_peer = nullptr;
    std::shared_ptr<Keypair> keypair;
    bool data = false, rekey = false;
    auto flush = [&] {
      if (batch_peer != nullptr && !datagrams.empty()) {
        SendSealed(*batch_peer, datagrams, data, rekey);
      }
      datagrams.clear();
      data = rekey = false;
    };
    for (size_t i = 0; i < count; ++i) {
      if (lengths[i] == 0) continue;
      Peer* peer = allowed_ips_.LookupDestination(room(i).first(lengths[i]));
      if (peer == nullptr) continue;
      if (peer != batch_peer) {
        flush();
        batch_peer = peer;
        keypair = UsableSendKeypair(*peer, Clock::now());
      }
      bool staged_empty;
      {
        std::lock_guard lock(peer->staged_mu);
        staged_empty = peer->staged.empty();
      }
      std::optional<std::span<const uint8_t>> sealed;
      if (keypair && staged_empty) {
        std::span<uint8_t> frame(frames[i].get(), kFrameSize);
        sealed = Seal(*keypair, frame, kHeadroom, lengths[i], rekey);
      }
      if (!sealed) {
        // No session yet (or it just ran out): the packet waits behind what was sealed.
        flush();
        keypair.reset();
        StagePacket(*peer, room(i).first(lengths[i]));
        FlushStaged(*peer);
        continue;
      }
      datagrams.push_back(*sealed);
      data = true;
    }
    flush();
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

std::optional<std::span<const uint8_t>> Device::Seal(Keypair& keypair, std::span<uint8_t> frame,
                                                     size_t headroom, size_t length,
                                                     bool& wants_rekey) {
  uint64_t counter = keypair.send_counter.fetch_add(1, std::memory_order_relaxed);
  if (counter >= kRejectAfterMessages) {
    keypair.send_counter.store(kRejectAfterMessages);
    return std::nullopt;
  }
  size_t padded = PaddedLength(length, mtu_);
  uint8_t* plain = frame.data() + headroom;
  std::memset(plain + length, 0, padded - length);
  AeadSeal(keypair.send_key, counter, {plain, padded}, {}, plain);

  uint8_t* header = plain - kTransportHeaderSize;
  WriteLe32(header, obfuscation_.RandomHeader(MessageType::kTransport));
  WriteLe32(header + 4, keypair.remote_index);
  for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(counter >> (8 * i));
  size_t prefix = obfuscation_.Prefix(MessageType::kTransport);
  uint8_t* start = header - prefix;
  if (prefix > 0) RandomBytes({start, prefix});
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
  bool rekey = false;
  auto sealed = Seal(keypair, frame, headroom, length, rekey);
  if (!sealed) return false;
  SendSealed(peer, {&*sealed, 1}, length > 0, rekey);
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
          storage.emplace_back(RandomInRange(obfuscation_.jmin, obfuscation_.jmax));
      RandomBytes(junk);
    }
  }
  std::vector<uint8_t>& padded =
      storage.emplace_back(obfuscation_.Prefix(MessageType::kInitiation) + kInitiationSize);
  RandomBytes({padded.data(), padded.size() - kInitiationSize});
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
