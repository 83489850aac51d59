#pragma once

// The userspace tunnel device: configured and read through the key=value text, it moves IP
// packets between a packet device and encrypted datagrams on a transport bind.
//
// Threads while up: one per bind receiver (reading batches of datagrams, answering handshake
// messages and matching transport messages to their keypair), several opening those and
// delivering them in the order they were read, one reading the packet device (taking each
// packet's counter in order; a device that reads offloaded frames hands them over whole, and
// the reader takes the counters of all a frame's packets at once), several cutting such frames,
// sealing and sending the packets (each peer's datagrams still leave in counter order) and one
// running the timers. A reading thread that finds nothing more waiting opens, or seals and
// sends, what it read itself, and so does one whose burst is still small: the other threads are
// woken only while the reading runs well ahead.
// Configuration and read-back may be called from any thread at the same time. The threads carry
// their role in their names ("awg-seal", "awg-open", ...), for profilers and process listings.
//
// Which packet device and bind it runs on decides what a measure of it means. In the helper the
// packet device is the packet engine's multiplexer (dataplane/engine, behind the local TUN and
// the two stacks) and the bind is the tunnel's socket pair on the physical interface
// (helper/tunnel's DeviceBind). The runner in testing/, which the rigs and
// bench/awg_throughput.sh use, puts it straight on a kernel TUN interface of its own
// (testing/tun_device.h) and a plain UDP bind on the wildcard addresses (testing/udp_bind.h):
// its figures are the device's alone, without the engine's hand-overs.

#include <pthread.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "dataplane/awg/allowed_ips.h"
#include "dataplane/awg/bind.h"
#include "dataplane/awg/config_text.h"
#include "dataplane/awg/cookie.h"
#include "dataplane/awg/device_snapshot.h"
#include "dataplane/awg/keypair.h"
#include "dataplane/awg/obfuscation.h"
#include "dataplane/awg/open_queue.h"
#include "dataplane/awg/packet_device.h"
#include "dataplane/awg/peer.h"
#include "dataplane/awg/seal_queue.h"
#include "dataplane/awg/timers.h"

namespace lumitrove::awg {

struct DeviceOptions {
  Timings timings;
  // Unix time in nanoseconds: handshake timestamps and the last-handshake time.
  std::function<int64_t()> wall_clock;
  // Whether handshake messages must carry a valid mac2 (else they get a cookie reply). By
  // default: more than 128 handshake messages in the last second.
  std::function<bool()> under_load;
};

class Device {
 public:
  static std::unique_ptr<Device> Create(std::shared_ptr<PacketDevice> packets,
                                        std::shared_ptr<Bind> bind, DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Applies a "set" text as a whole, or nothing of it. The error's errno is the protocol's.
  base::Status IpcSet(std::string_view text);
  // The "get" text (key lines only).
  std::string IpcGet();
  // The peers' routes, handshakes and counters, read together.
  DeviceSnapshot Snapshot();
  // From now on, a peer with a configured endpoint keeps it whatever address its packets
  // arrive from.
  void DisableRoaming();
  // Opens the bind and starts the threads and the peers.
  base::Status Up();
  // Stops everything and closes the packet device and the bind. Idempotent.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;

  // A writer-preferring reader/writer lock: configuration must get in while both data paths
  // keep taking it shared.
  class StateLock {
   public:
    StateLock();
    ~StateLock();
    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

   private:
    pthread_rwlock_t lock_;
  };

  Device(std::shared_ptr<PacketDevice> packets, std::shared_ptr<Bind> bind, DeviceOptions options);

  // Configuration (device.cpp); the state lock is held exclusively.
  base::Status ApplyLocked(const ConfigChange& change, std::vector<Peer*>& start_keepalive);
  void SetPrivateKeyLocked(const Key& private_key);
  void RemovePeerLocked(Peer* peer);
  void ExpireSessionsLocked(Peer& peer);
  Peer* FindPeerLocked(const Key& public_key) const;
  base::Status StartReceivers();
  void StopReceivers();

  // Sending (send.cpp); the state lock is held shared, except by the Start/Stop pair.
  void StartSealers();
  void StopSealers();
  void RoutineReadPackets(base::Context ctx);
  // Whole frames from a device that reads them (PacketDevice::ReadsFrames).
  void ReadFrames(base::Context ctx);
  // A burst (what a reading thread read since it last found nothing waiting) of at most this
  // many bytes is sealed or opened by that thread itself: handing a job over costs it about as
  // much as the work, and the job then waits for a worker to get a core; a longer burst gains
  // from more cores. One offloaded frame, or a batch of datagrams that were not coalesced.
  static constexpr size_t kWorkHereBytes = 64 * 1024;
  // Who seals and sends a job: the sealing threads while the reading thread reads on, or the
  // reading thread itself when nothing more is waiting to be read, which wakes nobody.
  enum class SealBy { kWorkers, kReader };
  // A whole frame's job: dispatched as one, or cut into jobs of packets (CutFrame).
  void DispatchFrame(SealJob& job, SealBy by);
  enum class Dispatched { kNone, kSubmitted, kToCut };
  // Takes the counters of a whole frame's packets and submits the job (kNone: it was freed).
  Dispatched DispatchWholeFrame(SealJob& job, SealBy by);
  // Cuts a frame into jobs of packets, dispatched as if read one at a time; frees frame_job.
  void CutFrame(SealJob& frame_job, SealBy by);
  // Room a sealed datagram of a packet of at most packet_size bytes takes behind a frame.
  size_t DatagramStride(size_t packet_size) const;
  void CutAndSealFrame(SealJob& job);
  void SealPackets(SealJob& job);
  // Takes the packets of a job that are to be sealed now and their counters, in order, and
  // has the job sealed as `by` says.
  void DispatchJob(SealJob& job, SealBy by);
  // The locked part of DispatchJob: whether the job was submitted (else it was freed).
  bool DispatchPackets(SealJob& job, SealBy by);
  // Into the queue's order, for the sealing threads or for the caller to seal at once; under
  // the state lock, so that a peer's removal finds the job.
  void Submit(SealJob& job, SealBy by);
  void RoutineSeal();
  // Seals a job taken from the queue and sends whatever is ready in order.
  void SealAndFinish(SealJob* job);
  // Sends sealed jobs (linked oldest first), each peer's run in one bind call, and frees them.
  void SendJobs(SealJob* jobs);
  // The first of count consecutive counters of the keypair; nullopt once it is used up.
  static std::optional<uint64_t> TakeCounters(Keypair& keypair, uint64_t count);
  // Seals the packet at frame[headroom, headroom + length) in place under the counter; the
  // datagram (prefix, header, ciphertext) ends up inside frame.
  std::span<const uint8_t> SealWithCounter(Keypair& keypair, uint64_t counter,
                                           std::span<uint8_t> frame, size_t headroom, size_t length,
                                           bool& wants_rekey);
  // Sends sealed datagrams of one peer and runs the events of sending them.
  void SendSealed(Peer& peer, std::span<const std::span<const uint8_t>> datagrams, bool data,
                  bool wants_rekey);
  bool SealAndSend(Peer& peer, Keypair& keypair, std::span<uint8_t> frame, size_t headroom,
                   size_t length);
  void StagePacket(Peer& peer, std::span<const uint8_t> packet);
  void FlushStaged(Peer& peer);
  void SendKeepalive(Peer& peer);
  // After our initiation was answered: makes sure one packet goes out under the new keys.
  void ConfirmSession(Peer& peer);
  void SendInitiation(Peer& peer, bool is_retry);
  base::Status SendDatagrams(Peer& peer, std::span<const std::span<const uint8_t>> datagrams);
  std::shared_ptr<Keypair> UsableSendKeypair(Peer& peer, Clock::time_point now);

  // Receiving (receive.cpp); the state lock is held shared, except by the Start/Stop pair.
  void StartOpeners();
  void StopOpeners();
  void RoutineReceive(base::Context ctx, Receiver receiver);
  // Handles a handshake message at once; a transport message fills slot, to be opened and
  // delivered later. Returns whether it did.
  bool HandleDatagram(std::span<uint8_t> datagram, const Endpoint& source, OpenSlot& slot);
  bool PrepareTransport(std::span<uint8_t> msg, OpenSlot& slot);
  void RoutineOpen();
  // Opens a submitted job's transport messages and delivers whatever is ready in order.
  void OpenAndFinish(OpenJob* job, std::vector<std::span<const uint8_t>>& inbound);
  // Delivers opened jobs (linked oldest first), their packets written in one batch, and
  // frees them; inbound is the caller's scratch list.
  void DeliverJobs(OpenJob* jobs, std::vector<std::span<const uint8_t>>& inbound);
  // Packets that came out of the tunnel are added to inbound.
  void DeliverTransport(OpenSlot& slot, std::vector<std::span<const uint8_t>>& inbound);
  void HandleInitiation(std::span<uint8_t> msg, const Endpoint& source);
  void HandleResponse(std::span<uint8_t> msg, const Endpoint& source);
  void HandleCookieReply(std::span<const uint8_t> msg);
  bool CheckHandshakeMacs(std::span<const uint8_t> msg, uint32_t sender, const Endpoint& source);
  bool UnderLoad();
  void UpdateEndpoint(Peer& peer, const Endpoint& source);
  void InstallKeypair(Peer& peer, const Key& chain, bool initiator, uint32_t local_index,
                      uint32_t remote_index);
  void DropKeypair(std::shared_ptr<Keypair>& slot);

  // Timers (timers.cpp).
  void RoutineTimers();
  void FireTimers(Peer& peer, int64_t now_ns);
  void TimersDataSent(Peer& peer);
  void TimersDataReceived(Peer& peer);
  void TimersAnyAuthenticatedPacketSent(Peer& peer);
  void TimersAnyAuthenticatedPacketReceived(Peer& peer);
  void TimersAnyAuthenticatedPacketTraversal(Peer& peer);
  void TimersHandshakeInitiated(Peer& peer);
  void TimersHandshakeComplete(Peer& peer);
  void TimersSessionDerived(Peer& peer);
  void ExpiredRetransmitHandshake(Peer& peer);
  void ExpiredSendKeepalive(Peer& peer);
  void ExpiredNewHandshake(Peer& peer);
  void ExpiredZeroKeyMaterial(Peer& peer);
  void ExpiredPersistentKeepalive(Peer& peer);
  Clock::duration Jitter() const;

  const std::shared_ptr<PacketDevice> packets_;
  const std::shared_ptr<Bind> bind_;
  const DeviceOptions options_;

  std::mutex lifecycle_mu_;  // Up, Close, IpcSet: taken before state_mu_
  std::atomic<bool> up_{false};
  bool closed_ = false;
  base::Context run_ctx_;
  base::Context receive_ctx_;
  std::vector<std::thread> receive_threads_;
  std::unique_ptr<OpenQueue> open_queue_;  // while up
  std::vector<std::thread> open_threads_;
  std::thread packet_thread_;
  std::unique_ptr<SealQueue> seal_queue_;  // while up
  std::vector<std::thread> seal_threads_;
  std::thread timer_thread_;
  TimerScheduler scheduler_;

  StateLock state_mu_;
  std::optional<Key> private_key_;
  Key public_key_{};
  uint16_t listen_port_ = 0;
  uint16_t bound_port_ = 0;
  uint32_t fwmark_ = 0;
  bool roaming_disabled_ = false;
  Obfuscation obfuscation_;
  int mtu_ = 0;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::map<Key, Peer*> peers_by_key_;
  AllowedIps allowed_ips_;
  IndexTable indices_;
  CookieChecker cookie_checker_;

  std::mutex load_mu_;
  Clock::time_point load_window_start_;
  int load_count_ = 0;
};

}  // namespace lumitrove::awg
