#include "dataplane/awg/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "dataplane/awg/testing/fake_transport.h"
#include "ip/virtio_frame.h"

namespace lumitrove::awg {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeBind;
using testing::FakeNetwork;
using testing::FakePacketDevice;
using testing::Ipv4Udp;
using testing::WireRecord;

constexpr uint16_t kServerPort = 51820;

std::map<std::string, std::string> ParseGet(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t eq = line.find('=');
    // The last occurrence wins, which is the (only) peer's value.
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

struct Node {
  Key private_key = NewPrivateKey();
  std::shared_ptr<FakePacketDevice> packets = std::make_shared<FakePacketDevice>();
  std::shared_ptr<FakeBind> bind;
  std::unique_ptr<Device> device;

  Node(FakeNetwork& net, DeviceOptions options, bool reads_frames = false)
      : packets(std::make_shared<FakePacketDevice>(1420, reads_frames)),
        bind(std::make_shared<FakeBind>(net)) {
    device = Device::Create(packets, bind, std::move(options));
  }
  Key public_key() const { return PublicKeyOf(private_key); }
  std::map<std::string, std::string> Get() { return ParseGet(device->IpcGet()); }
};

DeviceOptions FastTimings() {
  DeviceOptions o;
  o.timings.rekey_timeout = 200ms;
  o.timings.keepalive_timeout = 500ms;
  o.timings.max_jitter = 20ms;
  return o;
}

// Quick timings, but the protocol's retransmit time: for tests that count what one handshake
// puts on the wire. A response that a loaded machine delays past a quick retransmit timer
// would bring a second initiation.
DeviceOptions OneHandshake() {
  DeviceOptions o = FastTimings();
  o.timings.rekey_timeout = DeviceOptions().timings.rekey_timeout;
  return o;
}

class DevicePairTest : public ::testing::Test {
 protected:
  void SetUp() override { InitCrypto(); }

  // Configures and brings up a client (10.0.0.2) and a server (10.0.0.1) that share the
  // obfuscation text.
  void Start(const std::string& obfuscation = "", DeviceOptions client_options = FastTimings(),
             DeviceOptions server_options = FastTimings(), const std::string& client_psk = "",
             const std::string& server_psk = "", bool client_reads_frames = false) {
    client_ = std::make_unique<Node>(net_, client_options, client_reads_frames);
    server_ = std::make_unique<Node>(net_, server_options);
    ASSERT_TRUE(server_->device
                    ->IpcSet("private_key=" + KeyToHex(server_->private_key) +
                             "\nlisten_port=" + std::to_string(kServerPort) + "\n" + obfuscation +
                             "public_key=" + KeyToHex(client_->public_key()) + "\n" + server_psk +
                             "allowed_ip=10.0.0.2/32\n")
                    .ok());
    auto s = client_->device->IpcSet(
        "private_key=" + KeyToHex(client_->private_key) + "\n" + obfuscation +
        "replace_peers=true\npublic_key=" + KeyToHex(server_->public_key()) + "\n" + client_psk +
        "allowed_ip=0.0.0.0/0\nendpoint=127.0.0.1:" + std::to_string(kServerPort) + "\n");
    ASSERT_TRUE(s.ok()) << s.error().text();
    ASSERT_TRUE(server_->device->Up().ok());
    ASSERT_TRUE(client_->device->Up().ok());
  }

  // Sends a packet from the client's application side and expects it at the server's.
  bool ClientToServer(const Bytes& payload, std::chrono::milliseconds wait = 3s) {
    Bytes packet = Ipv4Udp("10.0.0.2", "10.0.0.1", payload);
    client_->packets->Inject(packet);
    auto got = server_->packets->NextWritten(wait);
    return got && *got == packet;
  }
  bool ServerToClient(const Bytes& payload, std::chrono::milliseconds wait = 3s) {
    Bytes packet = Ipv4Udp("10.0.0.1", "10.0.0.2", payload);
    server_->packets->Inject(packet);
    auto got = client_->packets->NextWritten(wait);
    return got && *got == packet;
  }

  std::vector<WireRecord> FromClient() {
    std::vector<WireRecord> out;
    for (auto& r : net_.Records()) {
      if (r.to_port == kServerPort) out.push_back(r);
    }
    return out;
  }

  // The counters of the client's transport messages, in the order they went on the wire.
  std::vector<uint64_t> ClientTransportCounters() {
    std::vector<uint64_t> counters;
    for (const WireRecord& r : FromClient()) {
      if (ReadLe32(r.bytes.data()) != 4) continue;
      uint64_t counter = 0;
      for (int b = 7; b >= 0; --b) counter = counter << 8 | r.bytes[8 + b];
      counters.push_back(counter);
    }
    return counters;
  }

  FakeNetwork net_;
  std::unique_ptr<Node> client_;
  std::unique_ptr<Node> server_;
};

TEST_F(DevicePairTest, HandshakeThenDataBothWaysWithExactCounters) {
  // Standard timings: no keepalive or retransmitted initiation may change the counters.
  Start("", DeviceOptions{}, DeviceOptions{});
  ASSERT_TRUE(ClientToServer(Bytes(45, 7)));
  ASSERT_TRUE(ServerToClient(Bytes(100, 8)));
  // The client counts the last packet as it hands it on; wait until the two sides agree.
  for (int i = 0; i < 500 && client_->Get()["rx_bytes"] != server_->Get()["tx_bytes"]; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto server = server_->Get();
  auto client = client_->Get();
  EXPECT_NE(client["last_handshake_time_sec"], "0");
  EXPECT_NE(server["last_handshake_time_sec"], "0");
  // Server: initiation 148 + data (73 bytes padded to 80, + 32); the client's confirmation
  // keepalive is replaced by the staged data packet.
  EXPECT_EQ(server["rx_bytes"], std::to_string(148 + 80 + 32));
  EXPECT_EQ(server["tx_bytes"], std::to_string(92 + 128 + 32));
  EXPECT_EQ(client["tx_bytes"], server["rx_bytes"]);
  EXPECT_EQ(client["rx_bytes"], server["tx_bytes"]);
  EXPECT_EQ(client["endpoint"], "127.0.0.1:51820");
  EXPECT_EQ(server["endpoint"], "127.0.0.1:" + std::to_string(client_->bind->port()));
}

TEST_F(DevicePairTest, KeepaliveConfirmsTheSessionWithoutData) {
  Start("", OneHandshake(), OneHandshake());
  ASSERT_TRUE(client_->device
                  ->IpcSet("public_key=" + KeyToHex(server_->public_key()) +
                           "\npersistent_keepalive_interval=1\n")
                  .ok());
  for (int i = 0; i < 100 && server_->Get()["last_handshake_time_sec"] == "0"; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  auto server = server_->Get();
  EXPECT_NE(server["last_handshake_time_sec"], "0");
  EXPECT_EQ(server["rx_bytes"], std::to_string(148 + 32));
}

struct ObfuscationCase {
  const char* name;
  std::string text;
  uint32_t s[4];
  HeaderRange h[4];
  uint32_t jc, jmin, jmax;
  std::vector<size_t> signature_sizes;
};

class ObfuscationWireTest : public DevicePairTest,
                            public ::testing::WithParamInterface<ObfuscationCase> {};

TEST_P(ObfuscationWireTest, TunnelWorksAndTheWireShowsTheParameters) {
  const ObfuscationCase& c = GetParam();
  // One handshake on the wire: a retransmitted initiation would bring its junk along too.
  Start(c.text, OneHandshake(), OneHandshake());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ClientToServer(Bytes(10 + 300 * i, static_cast<uint8_t>(i)))) << i;
    ASSERT_TRUE(ServerToClient(Bytes(1 + 200 * i, static_cast<uint8_t>(i)))) << i;
  }
  // A transport packet exactly as long as a padded initiation must still get through.
  size_t inner = c.s[0] + 148 - c.s[3] - 32;
  if (inner >= 28 && inner % 16 == 0) {
    EXPECT_TRUE(ClientToServer(Bytes(inner - 28, 1)));
  }

  std::vector<WireRecord> records = net_.Records();
  size_t initiation_at = 0;
  bool found = false;
  for (size_t k = 0; k < records.size(); ++k) {
    const Bytes& b = records[k].bytes;
    if (records[k].to_port == kServerPort && b.size() == c.s[0] + 148 &&
        c.h[0].Contains(ReadLe32(b.data() + c.s[0]))) {
      initiation_at = k;
      found = true;
      break;
    }
  }
  ASSERT_TRUE(found);
  // Before the initiation: the signature datagrams in order, then exactly jc junk datagrams.
  size_t before = c.signature_sizes.size() + c.jc;
  ASSERT_EQ(initiation_at, before);
  for (size_t k = 0; k < c.signature_sizes.size(); ++k) {
    EXPECT_EQ(records[k].bytes.size(), c.signature_sizes[k]) << k;
  }
  for (size_t k = c.signature_sizes.size(); k < before; ++k) {
    EXPECT_GE(records[k].bytes.size(), c.jmin);
    EXPECT_LE(records[k].bytes.size(), c.jmax);
  }
  // Every later datagram is a padded message of its type with a header from its range.
  for (size_t k = initiation_at + 1; k < records.size(); ++k) {
    const Bytes& b = records[k].bytes;
    if (b.size() == c.s[1] + 92 && c.h[1].Contains(ReadLe32(b.data() + c.s[1]))) continue;
    ASSERT_GE(b.size(), c.s[3] + 32u) << k;
    EXPECT_TRUE(c.h[3].Contains(ReadLe32(b.data() + c.s[3]))) << k;
    EXPECT_EQ((b.size() - c.s[3] - 32) % 16, 0u) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, ObfuscationWireTest,
    ::testing::Values(
        ObfuscationCase{"plain", "", {0, 0, 0, 0}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, 0, 0, 0, {}},
        ObfuscationCase{"junk",
                        "jc=6\njmin=40\njmax=1200\n",
                        {0, 0, 0, 0},
                        {{1, 1}, {2, 2}, {3, 3}, {4, 4}},
                        6,
                        40,
                        1200,
                        {}},
        ObfuscationCase{"paddings",
                        "s1=15\ns2=68\ns3=7\ns4=33\n",
                        {15, 68, 7, 33},
                        {{1, 1}, {2, 2}, {3, 3}, {4, 4}},
                        0,
                        0,
                        0,
                        {}},
        // s1 + 148 == s2 + 92 == s4 + 32: equal padded sizes, told apart by their headers.
        ObfuscationCase{"equal padded sizes with ranges",
                        "s1=0\ns2=56\ns3=10\ns4=116\nh1=100-200\nh2=201-300\nh3=5\nh4=1000-90000\n",
                        {0, 56, 10, 116},
                        {{100, 200}, {201, 300}, {5, 5}, {1000, 90000}},
                        0,
                        0,
                        0,
                        {}},
        ObfuscationCase{"wide ranges and zero header",
                        "h1=0\nh2=1-1000000\nh3=1000001-2000000\nh4=2000001-4294967295\n",
                        {0, 0, 0, 0},
                        {{0, 0}, {1, 1000000}, {1000001, 2000000}, {2000001, 4294967295u}},
                        0,
                        0,
                        0,
                        {}},
        ObfuscationCase{"signatures and everything",
                        "jc=3\njmin=10\njmax=10\ns1=8\ns2=9\ns3=10\ns4=11\nh1=11\nh2=12\nh3=13\n"
                        "h4=14-20\ni1=<b 0xc0ffee><t>\ni3=<r 100><rc 10>\ni5=<rd 33>\n",
                        {8, 9, 10, 11},
                        {{11, 11}, {12, 12}, {13, 13}, {14, 20}},
                        3,
                        10,
                        10,
                        {7, 110, 33}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(DevicePairTest, MismatchedPaddingGivesNoHandshakeAndNoAnswer) {
  client_ = std::make_unique<Node>(net_, FastTimings());
  server_ = std::make_unique<Node>(net_, FastTimings());
  ASSERT_TRUE(server_->device
                  ->IpcSet("private_key=" + KeyToHex(server_->private_key) +
                           "\nlisten_port=51820\ns1=10\npublic_key=" +
                           KeyToHex(client_->public_key()) + "\nallowed_ip=10.0.0.2/32\n")
                  .ok());
  ASSERT_TRUE(client_->device
                  ->IpcSet("private_key=" + KeyToHex(client_->private_key) +
                           "\ns1=11\npublic_key=" + KeyToHex(server_->public_key()) +
                           "\nallowed_ip=0.0.0.0/0\nendpoint=127.0.0.1:51820\n")
                  .ok());
  ASSERT_TRUE(server_->device->Up().ok());
  ASSERT_TRUE(client_->device->Up().ok());
  EXPECT_FALSE(ClientToServer(Bytes(10, 1), 600ms));
  for (const WireRecord& r : net_.Records()) EXPECT_EQ(r.to_port, kServerPort);
  EXPECT_EQ(client_->Get()["last_handshake_time_sec"], "0");
}

TEST_F(DevicePairTest, PresharedKeyMustMatch) {
  std::string psk_a = "preshared_key=" + std::string(64, 'a') + "\n";
  std::string psk_b = "preshared_key=" + std::string(64, 'b') + "\n";
  Start("", FastTimings(), FastTimings(), psk_a, psk_a);
  EXPECT_TRUE(ClientToServer(Bytes(20, 1)));
  net_.ClearRecords();
  client_.reset();
  server_.reset();
  Start("", FastTimings(), FastTimings(), psk_a, psk_b);
  EXPECT_FALSE(ClientToServer(Bytes(20, 1), 700ms));
  // The initiation is retried every rekey timeout, never answered.
  size_t initiations = 0;
  for (int i = 0; i < 500 && initiations < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    initiations = 0;
    for (const WireRecord& r : FromClient()) initiations += r.bytes.size() == 148;
  }
  EXPECT_GE(initiations, 3u);
  EXPECT_EQ(client_->Get()["last_handshake_time_sec"], "0");
}

TEST_F(DevicePairTest, LoadedServerAnswersWithACookieAndTheRetryCarriesMac2) {
  DeviceOptions loaded = FastTimings();
  loaded.under_load = [] { return true; };
  Start("s3=5\nh3=77\n", FastTimings(), loaded);
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  size_t cookies = 0;
  for (const WireRecord& r : net_.Records()) {
    if (r.from_port == kServerPort && r.bytes.size() == 5 + 64 && ReadLe32(&r.bytes[5]) == 77) {
      ++cookies;
    }
  }
  EXPECT_EQ(cookies, 1u);
}

TEST_F(DevicePairTest, ReplayedTransportIsDropped) {
  // Standard timings: no keepalive or new handshake may change the counters meanwhile.
  Start("", DeviceOptions{}, DeviceOptions{});
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  std::this_thread::sleep_for(50ms);
  std::string rx = server_->Get()["rx_bytes"];
  Bytes last_data;
  for (const WireRecord& r : FromClient()) {
    if (r.bytes.size() > 32 && ReadLe32(r.bytes.data()) == 4) last_data = r.bytes;
  }
  ASSERT_FALSE(last_data.empty());
  net_.Inject(client_->bind->port(), kServerPort, last_data);
  EXPECT_FALSE(server_->packets->NextWritten(300ms));
  EXPECT_EQ(server_->Get()["rx_bytes"], rx);
}

// Packets are sealed and opened on several threads; a burst must still leave, arrive and be
// written in the order it was read, with the counters on the wire rising one by one.
TEST_F(DevicePairTest, BurstKeepsItsOrderOnTheWireAndAtTheFarEnd) {
  Start("", DeviceOptions{}, DeviceOptions{});
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  net_.ClearRecords();
  constexpr int kPackets = 3000;
  for (int i = 0; i < kPackets; ++i) {
    // Sizes vary so that sealing times differ from packet to packet.
    Bytes payload(40 + (i * 37) % 1300, static_cast<uint8_t>(i));
    payload[0] = static_cast<uint8_t>(i >> 8);
    payload[1] = static_cast<uint8_t>(i);
    client_->packets->Inject(Ipv4Udp("10.0.0.2", "10.0.0.1", payload));
  }
  for (int i = 0; i < kPackets; ++i) {
    auto got = server_->packets->NextWritten(5s);
    ASSERT_TRUE(got) << "packet " << i << " lost";
    ASSERT_EQ((*got)[28] << 8 | (*got)[29], i) << "out of order";
  }
  const std::vector<uint64_t> counters = ClientTransportCounters();
  for (size_t i = 1; i < counters.size(); ++i) EXPECT_EQ(counters[i], counters[i - 1] + 1);
  EXPECT_GE(counters.size(), size_t{kPackets});
}

// A device that reads whole offloaded frames leaves their cutting to the sealing threads: each
// frame's packets still reach the far end as the frame stands for them, in order and under
// consecutive counters, whether the frame waits for the session, fills a job of its own or holds
// more packets than one job.
TEST_F(DevicePairTest, WholeFramesArriveAsTheirPacketsInOrder) {
  Start("", DeviceOptions{}, DeviceOptions{}, "", "", /*client_reads_frames=*/true);
  // UDP segmentation frames: a virtio-net header asking for segments of gso_size bytes.
  auto frame = [](size_t payload, uint16_t gso_size, uint8_t seed) {
    Bytes data(payload);
    for (size_t i = 0; i < payload; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    const Bytes packet = Ipv4Udp("10.0.0.2", "10.0.0.1", data);
    Bytes f(ip::kVirtioNetHeaderSize + packet.size(), 0);
    f[0] = gso_size == 0 ? 0 : 1;  // the checksum is left to the cutting
    f[1] = gso_size == 0 ? 0 : 5;  // UDP segmentation
    std::memcpy(&f[4], &gso_size, 2);
    const uint16_t csum_start = 20, csum_offset = 6;
    std::memcpy(&f[6], &csum_start, 2);
    std::memcpy(&f[8], &csum_offset, 2);
    std::copy(packet.begin(), packet.end(), f.begin() + ip::kVirtioNetHeaderSize);
    return f;
  };
  auto cut = [](const Bytes& f) {
    ip::FrameSegmenter segments;
    EXPECT_TRUE(segments.Reset(f).ok());
    std::vector<Bytes> out;
    Bytes buffer(65535);
    while (segments.HasNext()) {
      auto n = segments.Next(buffer);
      EXPECT_TRUE(n.ok());
      out.emplace_back(buffer.begin(), buffer.begin() + *n);
    }
    return out;
  };
  auto expect_at_server = [&](const std::vector<Bytes>& frames) {
    size_t index = 0;
    for (const Bytes& f : frames) {
      for (const Bytes& packet : cut(f)) {
        auto got = server_->packets->NextWritten(10s);
        ASSERT_TRUE(got) << "packet " << index << " lost";
        ASSERT_EQ(*got, packet) << "packet " << index;
        ++index;
      }
    }
  };

  // Before the session: the frame's packets wait for it.
  const Bytes first = frame(5 * 1000, 1000, 1);
  client_->packets->Inject(first);
  expect_at_server({first});
  net_.ClearRecords();
  const std::vector<Bytes> burst = {
      frame(40 * 1000 + 300, 1000, 2),  // a job of its own
      frame(1200, 0, 3),                // one plain packet
      frame(300 * 100, 100, 4),         // more packets than a job holds
      frame(1380 * 47, 1380, 5),        // the size of a large TCP frame
  };
  for (int round = 0; round < 20; ++round) {
    for (const Bytes& f : burst) client_->packets->Inject(f);
  }
  for (int round = 0; round < 20; ++round) expect_at_server(burst);

  const std::vector<uint64_t> counters = ClientTransportCounters();
  for (size_t i = 1; i < counters.size(); ++i) {
    ASSERT_EQ(counters[i], counters[i - 1] + 1) << "datagram " << i;
  }
  EXPECT_EQ(counters.size(), size_t{20 * (41 + 1 + 300 + 47)});
}

// A burst that comes back shuffled and twice over, many messages to a batch: the replay window
// lets each counter through exactly once, whatever the order and however often it comes.
TEST_F(DevicePairTest, ShuffledBurstWithEveryDatagramTwiceIsWrittenOnceEach) {
  Start("", DeviceOptions{}, DeviceOptions{});
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  net_.SetFilter([](const WireRecord& r) { return r.to_port != kServerPort; });
  net_.ClearRecords();
  constexpr int kPackets = 600;
  for (int i = 0; i < kPackets; ++i) {
    client_->packets->Inject(
        Ipv4Udp("10.0.0.2", "10.0.0.1", {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
  }
  std::vector<Bytes> held;
  for (int wait = 0; wait < 500 && held.size() < kPackets; ++wait) {
    std::this_thread::sleep_for(10ms);
    held.clear();
    for (const WireRecord& r : FromClient()) {
      if (ReadLe32(r.bytes.data()) == 4 && r.bytes.size() > 32) held.push_back(r.bytes);
    }
  }
  ASSERT_EQ(held.size(), size_t{kPackets});
  net_.SetFilter(nullptr);
  std::vector<Bytes> twice = held;
  twice.insert(twice.end(), held.begin(), held.end());
  std::shuffle(twice.begin(), twice.end(), std::mt19937(7));
  for (const Bytes& d : twice) net_.Inject(client_->bind->port(), kServerPort, d);

  std::set<int> seen;
  for (int i = 0; i < kPackets; ++i) {
    auto got = server_->packets->NextWritten(5s);
    ASSERT_TRUE(got) << "packet " << i << " lost";
    EXPECT_TRUE(seen.insert((*got)[28] << 8 | (*got)[29]).second) << "written twice";
  }
  EXPECT_FALSE(server_->packets->NextWritten(300ms)) << "a replay got through";
}

// Removing the peer or closing the device while a burst is in flight, at the sending end (the
// sealing threads hold its packets) and at the receiving end (the opening threads hold its
// datagrams): nothing of the peer is touched afterwards (the sanitizer build checks) and
// nothing hangs.
TEST_F(DevicePairTest, PeerRemovalAndCloseWhileABurstIsInFlight) {
  for (bool at_sender : {true, false}) {
    for (bool close : {false, true}) {
      SCOPED_TRACE(std::string(at_sender ? "sender: " : "receiver: ") +
                   (close ? "close" : "remove peer"));
      Start();
      ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
      for (int i = 0; i < 2000; ++i) {
        client_->packets->Inject(Ipv4Udp("10.0.0.2", "10.0.0.1", Bytes(1200, 3)));
      }
      Node& end = at_sender ? *client_ : *server_;
      // At the receiving end the burst is being opened once its first packet is out.
      if (!at_sender) {
        ASSERT_TRUE(server_->packets->NextWritten(5s));
      }
      if (close) {
        end.device->Close();
      } else {
        ASSERT_TRUE(end.device->IpcSet("replace_peers=true\n").ok());
        EXPECT_EQ(end.Get().count("public_key"), 0u);
      }
      client_.reset();
      server_.reset();
    }
  }
}

TEST_F(DevicePairTest, PacketFromAddressOutsideThePeersAllowedIpsIsDropped) {
  Start();
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  client_->packets->Inject(Ipv4Udp("10.0.0.99", "10.0.0.1", Bytes(20, 2)));
  EXPECT_FALSE(server_->packets->NextWritten(300ms));
  // Authenticated, so counted, but never delivered.
  EXPECT_TRUE(ClientToServer(Bytes(21, 3)));
}

TEST_F(DevicePairTest, DisabledRoamingKeepsTheConfiguredEndpoint) {
  Start();
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  client_->device->DisableRoaming();
  // The server moves to another port: its packets now come from there.
  ASSERT_TRUE(server_->device->IpcSet("listen_port=51821\n").ok());
  server_->packets->Inject(Ipv4Udp("10.0.0.1", "10.0.0.2", Bytes(20, 1)));
  EXPECT_TRUE(client_->packets->NextWritten(2s));
  EXPECT_EQ(client_->Get()["endpoint"], "127.0.0.1:51820");
}

TEST_F(DevicePairTest, RoamingFollowsThePeerWhenEnabled) {
  Start();
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  ASSERT_TRUE(server_->device->IpcSet("listen_port=51822\n").ok());
  ASSERT_TRUE(ServerToClient(Bytes(20, 1)));
  EXPECT_EQ(client_->Get()["endpoint"], "127.0.0.1:51822");
  EXPECT_EQ(server_->Get()["listen_port"], "51822");
  EXPECT_TRUE(ClientToServer(Bytes(20, 1)));
}

TEST_F(DevicePairTest, RekeysWithoutLosingTraffic) {
  DeviceOptions quick = FastTimings();
  quick.timings.rekey_after_time = 600ms;
  Start("", quick, FastTimings());
  ASSERT_TRUE(ClientToServer(Bytes(20, 0)));
  auto first = client_->Get()["last_handshake_time_nsec"];
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(ClientToServer(Bytes(20, static_cast<uint8_t>(i)))) << i;
    ASSERT_TRUE(ServerToClient(Bytes(20, static_cast<uint8_t>(i)))) << i;
    std::this_thread::sleep_for(50ms);
  }
  size_t initiations = 0;
  for (const WireRecord& r : FromClient()) initiations += r.bytes.size() == 148;
  EXPECT_GE(initiations, 2u);
  EXPECT_NE(client_->Get()["last_handshake_time_nsec"], first);
}

TEST_F(DevicePairTest, RestartedServerIsReachedAgain) {
  Start();
  ASSERT_TRUE(ClientToServer(Bytes(20, 1)));
  Key server_key = server_->private_key;
  server_.reset();
  server_ = std::make_unique<Node>(net_, FastTimings());
  server_->private_key = server_key;
  ASSERT_TRUE(server_->device
                  ->IpcSet("private_key=" + KeyToHex(server_key) +
                           "\nlisten_port=51820\npublic_key=" + KeyToHex(client_->public_key()) +
                           "\nallowed_ip=10.0.0.2/32\n")
                  .ok());
  ASSERT_TRUE(server_->device->Up().ok());
  // The first packets go to a session the server forgot; the new-handshake timer
  // (keepalive + rekey timeout) then starts a fresh one. A slow restart may let that timer
  // fire first, and packet 2 then arrives too.
  const Bytes second = Ipv4Udp("10.0.0.2", "10.0.0.1", Bytes(20, 2));
  client_->packets->Inject(second);
  std::this_thread::sleep_for(1200ms);
  const Bytes third = Ipv4Udp("10.0.0.2", "10.0.0.1", Bytes(20, 3));
  client_->packets->Inject(third);
  auto got = server_->packets->NextWritten(3s);
  if (got && *got == second) got = server_->packets->NextWritten(3s);
  EXPECT_TRUE(got && *got == third);
}

TEST_F(DevicePairTest, RetransmissionGivesUpAfterTheAttemptLimit) {
  DeviceOptions quick = FastTimings();
  quick.timings.rekey_timeout = 50ms;
  quick.timings.max_jitter = 0ms;
  quick.timings.max_timer_handshakes = 3;
  client_ = std::make_unique<Node>(net_, quick);
  ASSERT_TRUE(client_->device
                  ->IpcSet("private_key=" + KeyToHex(client_->private_key) +
                           "\npublic_key=" + KeyToHex(NewPrivateKey()) +
                           "\nallowed_ip=0.0.0.0/0\nendpoint=127.0.0.1:51820\n")
                  .ok());
  ASSERT_TRUE(client_->device->Up().ok());
  client_->packets->Inject(Ipv4Udp("10.0.0.2", "10.0.0.1", Bytes(20, 2)));
  std::this_thread::sleep_for(600ms);
  // The first initiation, then retries until the attempt count passes the limit.
  EXPECT_EQ(FromClient().size(), 1u + 3u + 1u);
}

TEST(DeviceConfigTest, RefusedTextChangesNothing) {
  InitCrypto();
  FakeNetwork net;
  Node node(net, {});
  std::string key = KeyToHex(node.private_key);
  ASSERT_TRUE(node.device->IpcSet("private_key=" + key + "\njc=2\njmin=5\njmax=9\n").ok());
  std::string before = node.device->IpcGet();
  struct Case {
    std::string text;
    int err;
  } cases[] = {
      {"private_key=" + std::string(64, 'c') + "\nh1=1-10\n", EINVAL},  // overlaps default h2
      {"private_key=" + std::string(64, 'c') + "\njmin=10\n", EINVAL},  // above jmax, jc > 0
      {"jc=3\npublic_key=" + std::string(64, 'd') + "\nallowed_ip=1.2.3.4/32\nbogus=1\n", EINVAL},
      {"jc=3\nno equals sign\n", EPROTO},
  };
  for (const Case& c : cases) {
    auto s = node.device->IpcSet(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().sys_errno(), c.err);
    EXPECT_EQ(node.device->IpcGet(), before) << c.text;
  }
}

TEST(DeviceConfigTest, PeerSectionsFollowTheStandardKeys) {
  InitCrypto();
  FakeNetwork net;
  Node node(net, {});
  std::string self = KeyToHex(node.public_key());
  std::string a = KeyToHex(NewPrivateKey()), b = KeyToHex(NewPrivateKey());
  ASSERT_TRUE(node.device
                  ->IpcSet("private_key=" + KeyToHex(node.private_key) + "\npublic_key=" + a +
                           "\nallowed_ip=10.0.0.0/24\nallowed_ip=10.1.0.0/24\npublic_key=" + self +
                           "\nallowed_ip=10.9.0.0/24\n")
                  .ok());
  std::string text = node.device->IpcGet();
  EXPECT_NE(text.find("public_key=" + a), std::string::npos);
  EXPECT_EQ(text.find("public_key=" + self), std::string::npos);  // our own key: ignored
  EXPECT_EQ(text.find("10.9.0.0"), std::string::npos);

  ASSERT_TRUE(node.device->IpcSet("public_key=" + b + "\nupdate_only=true\n").ok());
  EXPECT_EQ(node.device->IpcGet().find(b), std::string::npos);
  ASSERT_TRUE(node.device->IpcSet("public_key=" + a + "\nallowed_ip=-10.0.0.0/24\n").ok());
  text = node.device->IpcGet();
  EXPECT_EQ(text.find("allowed_ip=10.0.0.0/24"), std::string::npos);
  EXPECT_NE(text.find("allowed_ip=10.1.0.0/24"), std::string::npos);
  ASSERT_TRUE(node.device->IpcSet("public_key=" + a + "\nreplace_allowed_ips=true\n").ok());
  EXPECT_EQ(node.device->IpcGet().find("allowed_ip="), std::string::npos);
  ASSERT_TRUE(node.device->IpcSet("public_key=" + a + "\nremove=true\n").ok());
  EXPECT_EQ(node.device->IpcGet().find("public_key="), std::string::npos);
  // Private keys are clamped on set.
  ASSERT_TRUE(node.device->IpcSet("private_key=" + std::string(64, 'f') + "\n").ok());
  EXPECT_NE(node.device->IpcGet().find("private_key=f8" + std::string(60, 'f') + "7f"),
            std::string::npos);
}

}  // namespace
}  // namespace lumitrove::awg
