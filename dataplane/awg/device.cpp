/*
 * Runs the configuration and lifecycle half of the tunnel device: it applies "set" texts, reports
 * state, and starts and stops the worker threads. A change is parsed without locks, merged under
 * the exclusive state lock, and followed by sending only once that lock is released. Two locks
 * order everything: lifecycle_mu_ comes first and serializes IpcSet, Up and Close, then state_mu_
 * guards the configuration and the peers, and a peer's own mutex is innermost. Threads are joined
 * without holding state_mu_, because the data paths take it shared. Close is final: a closed
 * device refuses both Up and IpcSet.
 */
#include "dataplane/awg/device.h"

#include <time.h>

#include <algorithm>
#include <shared_mutex>

#include "dataplane/awg/config_error.h"
#include "dataplane/awg/crypto.h"

namespace lumitrove::awg {
namespace {

int64_t RealtimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Widened before multiplying, so a 32-bit tv_sec cannot overflow: 1 s and 5 ns give 1000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

Device::StateLock::StateLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // With this kind a waiting writer holds back new readers, so a thread must not take the lock
  // shared twice: a writer queued in between would block both for good.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

Device::StateLock::~StateLock() { pthread_rwlock_destroy(&lock_); }

std::unique_ptr<Device> Device::Create(std::shared_ptr<PacketDevice> packets,
                                       std::shared_ptr<Bind> bind, DeviceOptions options) {
  InitCrypto();
  if (!options.wall_clock) options.wall_clock = RealtimeNanos;
  return std::unique_ptr<Device>(
      new Device(std::move(packets), std::move(bind), std::move(options)));
}

Device::Device(std::shared_ptr<PacketDevice> packets, std::shared_ptr<Bind> bind,
               DeviceOptions options)
    : packets_(std::move(packets)), bind_(std::move(bind)), options_(std::move(options)) {
  mtu_ = packets_->Mtu();
}

// The threads capture this, so they have to be joined before any member is destroyed.
Device::~Device() { Close(); }

base::Status Device::IpcSet(std::string_view text) {
  auto change = ParseSetText(text);
  if (!change.ok()) return change.error();
  std::lock_guard lifecycle(lifecycle_mu_);
  if (closed_) return ConfigError("device closed", EIO);
  std::vector<Peer*> start_keepalive;
  bool rebind = false;
  {
    std::unique_lock state(state_mu_);
    uint16_t old_port = listen_port_;
    if (auto s = ApplyLocked(*change, start_keepalive); !s.ok()) return s;
    // Only a different port reopens the bind; setting the current one again leaves the receivers
    // running. While the device is down the value is just stored, and Up opens with it.
    rebind = up_ && listen_port_ != old_port;
    if (change->fwmark && up_) {
      if (auto s = bind_->SetMark(fwmark_); !s.ok()) return ConfigError("fwmark", EADDRINUSE);
    }
  }
  if (rebind) {
    // Done after the state lock is released: the receivers being joined may be waiting for it, and
    // StartReceivers takes it itself.
    StopReceivers();
    if (auto s = StartReceivers(); !s.ok()) return ConfigError("listen_port", EADDRINUSE);
  }
  if (up_) {
    std::shared_lock state(state_mu_);
    for (Peer* peer : start_keepalive) SendKeepalive(*peer);
    for (auto& peer : peers_) FlushStaged(*peer);
  }
  return base::Ok();
}

base::Status Device::ApplyLocked(const ConfigChange& change, std::vector<Peer*>& start_keepalive) {
  // Everything that can fail is checked before the first change is made.
  Obfuscation obfuscation = obfuscation_;
  change.obfuscation.ApplyTo(obfuscation);
  if (auto s = obfuscation.Validate(mtu_); !s.ok()) return s;

  obfuscation_ = std::move(obfuscation);
  // The key goes first, so that the peers below get shared secrets from the new key and are
  // compared with the new public key.
  if (change.private_key) SetPrivateKeyLocked(*change.private_key);
  if (change.listen_port) listen_port_ = *change.listen_port;
  if (change.fwmark) fwmark_ = *change.fwmark;
  if (change.replace_peers) {
    while (!peers_.empty()) RemovePeerLocked(peers_.back().get());
  }

  for (const PeerChange& pc : change.peers) {
    if (private_key_ && pc.public_key == public_key_) continue;
    Peer* peer = FindPeerLocked(pc.public_key);
    if (pc.remove) {
      if (peer != nullptr) RemovePeerLocked(peer);
      continue;
    }
    if (peer == nullptr) {
      if (pc.update_only) continue;
      auto created = std::make_unique<Peer>(pc.public_key);
      peer = created.get();
      peer->timers.Bind(&scheduler_);
      // Without a private key the secret waits for SetPrivateKeyLocked, which computes it for all
      // peers. A failed exchange leaves it zero but keeps the peer.
      if (private_key_ && !Dh(*private_key_, peer->public_key, peer->static_shared)) {
        peer->static_shared = Key{};
      }
      // A starting peer may send its first initiation at once.
      peer->last_initiation_sent =
          Clock::now() - options_.timings.rekey_timeout - std::chrono::seconds(1);
      // The map only borrows the pointer that peers_ owns; both entries must be added and removed
      // together.
      peers_by_key_[pc.public_key] = peer;
      peers_.push_back(std::move(created));
    }
    if (pc.preshared_key) peer->preshared_key = *pc.preshared_key;
    if (pc.endpoint) {
      std::lock_guard lock(peer->mu);
      peer->endpoint = *pc.endpoint;
      if (roaming_disabled_) peer->roaming_disabled = true;
    }
    if (pc.persistent_keepalive) {
      // Only switching from off to on sends at once: 0 to 25 does, 25 to 10 does not. While down,
      // Up sends the first keepalive instead.
      if (up_ && peer->persistent_keepalive == 0 && *pc.persistent_keepalive > 0) {
        start_keepalive.push_back(peer);
      }
      peer->persistent_keepalive = *pc.persistent_keepalive;
    }
    // Clearing comes before the loop, or the prefixes listed in the same section would be lost.
    if (pc.replace_allowed_ips) allowed_ips_.RemoveAll(peer);
    for (const AllowedIpChange& a : pc.allowed_ips) {
      if (a.remove) {
        allowed_ips_.Remove(a.prefix, peer);
      } else {
        allowed_ips_.Insert(a.prefix, peer);
      }
    }
  }
  return base::Ok();
}

void Device::SetPrivateKeyLocked(const Key& key) {
  // An all-zero key means "no private key": the device forgets its identity.
  if (IsZero(key)) {
    private_key_.reset();
    public_key_ = Key{};
  } else {
    Key clamped = key;
    // The clamped form is what is stored and read back: 32 bytes of ff become f8, ff..., 7f.
    Clamp(clamped);
    private_key_ = clamped;
    public_key_ = PublicKeyOf(clamped);
  }
  cookie_checker_.Init(public_key_);
  // The new identity may equal a configured peer's key; a device is never its own peer.
  if (Peer* self = private_key_ ? FindPeerLocked(public_key_) : nullptr) RemovePeerLocked(self);
  for (auto& peer : peers_) {
    if (!private_key_ || !Dh(*private_key_, peer->public_key, peer->static_shared)) {
      peer->static_shared = Key{};
    }
    ExpireSessionsLocked(*peer);
  }
}

void Device::ExpireSessionsLocked(Peer& peer) {
  std::lock_guard lock(peer.mu);
  // The keypairs stay in their slots, but with the counter at the limit none is left to send
  // under, so sending needs a new handshake.
  for (auto* slot : {&peer.previous, &peer.current, &peer.next}) {
    if (*slot) (*slot)->send_counter.store(kRejectAfterMessages);
  }
}

void Device::RemovePeerLocked(Peer* peer) {
  peer->timers.CancelAll();
  allowed_ips_.RemoveAll(peer);
  // Queued jobs may still refer to the peer, so the queues drop it before it is freed.
  if (seal_queue_) seal_queue_->ForgetPeer(peer);
  if (open_queue_) open_queue_->ForgetPeer(peer);
  {
    // This lock must end before the erase below, which destroys the peer and its mutex.
    std::lock_guard lock(peer->mu);
    if (peer->handshake.state != Handshake::State::kZeroed) {
      indices_.Release(peer->handshake.local_index);
    }
    DropKeypair(peer->previous);
    DropKeypair(peer->current);
    DropKeypair(peer->next);
  }
  // Erased from the map first, since the key is read from the object the next line frees.
  peers_by_key_.erase(peer->public_key);
  std::erase_if(peers_, [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
}

// The pointer is good only while the state lock is held.
Peer* Device::FindPeerLocked(const Key& public_key) const {
  auto it = peers_by_key_.find(public_key);
  return it == peers_by_key_.end() ? nullptr : it->second;
}

std::string Device::IpcGet() {
  DeviceStatus status;
  std::shared_lock state(state_mu_);
  status.private_key = private_key_;
  // With listen_port 0 the bind chooses: if it opened 40000, the text shows 40000.
  status.listen_port = bound_port_ != 0 ? bound_port_ : listen_port_;
  status.fwmark = fwmark_;
  status.obfuscation = obfuscation_;
  for (const auto& peer : peers_) {
    PeerStatus& p = status.peers.emplace_back();
    p.public_key = peer->public_key;
    p.preshared_key = peer->preshared_key;
    {
      // The endpoint can change while the state lock is only shared, so it needs the peer's mutex.
      std::lock_guard lock(peer->mu);
      if (!peer->endpoint.empty()) p.endpoint = peer->endpoint;
    }
    p.last_handshake_unix_nanos = peer->last_handshake_unix_nanos.load();
    p.tx_bytes = peer->tx_bytes.load();
    p.rx_bytes = peer->rx_bytes.load();
    p.persistent_keepalive = peer->persistent_keepalive;
    p.allowed_ips = allowed_ips_.PrefixesOf(peer.get());
  }
  return FormatGetText(status);
}

DeviceSnapshot Device::Snapshot() {
  DeviceSnapshot snapshot;
  std::shared_lock state(state_mu_);
  for (const auto& peer : peers_) {
    PeerSnapshot& p = snapshot.peers.emplace_back();
    p.public_key = peer->public_key;
    p.allowed_ips = allowed_ips_.PrefixesOf(peer.get());
    p.last_handshake_unix_nanos = peer->last_handshake_unix_nanos.load();
    p.rx_bytes = peer->rx_bytes.load();
    p.tx_bytes = peer->tx_bytes.load();
  }
  return snapshot;
}

void Device::DisableRoaming() {
  std::unique_lock state(state_mu_);
  roaming_disabled_ = true;
  for (auto& peer : peers_) {
    std::lock_guard lock(peer->mu);
    // A peer without an endpoint is left free to learn one; ApplyLocked pins it once an endpoint
    // is configured.
    if (!peer->endpoint.empty()) peer->roaming_disabled = true;
  }
}

base::Status Device::StartReceivers() {
  auto opened = bind_->Open(listen_port_);
  if (!opened.ok()) return opened.error();
  {
    std::unique_lock state(state_mu_);
    bound_port_ = opened->port;
  }
  // Also applies a mark that was configured while the device was down.
  if (fwmark_ != 0) {
    if (auto s = bind_->SetMark(fwmark_); !s.ok()) return s;
  }
  // A child of run_ctx_: a rebind cancels the receivers alone, while Close reaches them through
  // the parent.
  receive_ctx_ = run_ctx_.WithCancel();
  for (Receiver& receiver : opened->receivers) {
    receive_threads_.emplace_back(
        [this, ctx = receive_ctx_, r = std::move(receiver)] { RoutineReceive(ctx, r); });
  }
  return base::Ok();
}

void Device::StopReceivers() {
  receive_ctx_.Cancel();
  for (std::thread& t : receive_threads_) t.join();
  // Joined threads must go, or the next stop would join them a second time and throw.
  receive_threads_.clear();
  (void)bind_->Close();
}

base::Status Device::Up() {
  std::lock_guard lifecycle(lifecycle_mu_);
  if (closed_) return base::Error("device closed");
  if (up_) return base::Ok();
  run_ctx_ = base::Context().WithCancel();
  // Consumers start before producers: the openers before the receivers, and the sealers before the
  // packet reader.
  StartOpeners();
  if (auto s = StartReceivers(); !s.ok()) {
    // Needed even if no receiver started, as the bind may have opened and then failed to take the
    // mark.
    StopReceivers();
    StopOpeners();
    return s.error().Wrap("open transport");
  }
  scheduler_.Reset();
  timer_thread_ = std::thread([this] { RoutineTimers(); });
  StartSealers();
  packet_thread_ = std::thread([this, ctx = run_ctx_] { RoutineReadPackets(ctx); });
  // Set only after everything started, so a failed Up leaves the device down and can be tried
  // again.
  up_ = true;
  std::shared_lock state(state_mu_);
  for (auto& peer : peers_) {
    if (peer->persistent_keepalive > 0) SendKeepalive(*peer);
    FlushStaged(*peer);
  }
  return base::Ok();
}

void Device::Close() {
  std::lock_guard lifecycle(lifecycle_mu_);
  if (closed_) return;
  closed_ = true;
  run_ctx_.Cancel();
  scheduler_.Stop();
  // Before the readers are joined: they may be waiting for a free job.
  if (seal_queue_) seal_queue_->Stop();
  if (open_queue_) open_queue_->Stop();
  if (up_) {
    // Each reader is joined before the workers it feeds are stopped: the packet reader before the
    // sealers, the receivers before the openers.
    packet_thread_.join();
    StopSealers();
    timer_thread_.join();
    StopReceivers();
    StopOpeners();
    up_ = false;
  }
  packets_->Close();
  // Taken only after the joins, since the threads need it shared to finish.
  std::unique_lock state(state_mu_);
  while (!peers_.empty()) RemovePeerLocked(peers_.back().get());
}

}  // namespace lumitrove::awg
