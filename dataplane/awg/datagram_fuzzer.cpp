// Datagrams from outside, handed to a running device whose peer holds a live session, so
// mutations of real messages reach every receive step (classification, MACs, index lookup,
// decryption, replay and the allowed-IP check).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "dataplane/awg/crypto.h"
#include "dataplane/awg/device.h"
#include "dataplane/awg/testing/fake_transport.h"

namespace {

using namespace lumitrove::awg;
using namespace std::chrono_literals;

struct Session {
  testing::FakeNetwork net;
  std::shared_ptr<testing::FakeBind> server_bind = std::make_shared<testing::FakeBind>(net);
  std::shared_ptr<testing::FakeBind> client_bind = std::make_shared<testing::FakeBind>(net);
  std::shared_ptr<testing::FakePacketDevice> server_packets =
      std::make_shared<testing::FakePacketDevice>();
  std::shared_ptr<testing::FakePacketDevice> client_packets =
      std::make_shared<testing::FakePacketDevice>();
  std::unique_ptr<Device> server;
  std::unique_ptr<Device> client;

  Session() {
    InitCrypto();
    Key server_key = NewPrivateKey(), client_key = NewPrivateKey();
    server = Device::Create(server_packets, server_bind);
    client = Device::Create(client_packets, client_bind);
    const std::string obfuscation = "s1=8\ns2=4\ns4=2\nh1=5-9\nh2=10\nh3=11\nh4=12-20\n";
    (void)server->IpcSet("private_key=" + KeyToHex(server_key) + "\nlisten_port=5000\n" +
                         obfuscation + "public_key=" + KeyToHex(PublicKeyOf(client_key)) +
                         "\nallowed_ip=10.0.0.2/32\n");
    (void)client->IpcSet("private_key=" + KeyToHex(client_key) + "\n" + obfuscation +
                         "public_key=" + KeyToHex(PublicKeyOf(server_key)) +
                         "\nallowed_ip=0.0.0.0/0\nendpoint=127.0.0.1:5000\n");
    (void)server->Up();
    (void)client->Up();
    client_packets->Inject(testing::Ipv4Udp("10.0.0.2", "10.0.0.1", {1, 2, 3}));
    (void)server_packets->NextWritten(2s);
    for (const auto& r : net.Records()) {
      if (r.to_port == 5000 && r.bytes.size() > 2 + 32) real_transport = r.bytes;
    }
  }

  // A datagram the server accepted, to start mutations from a live index and counter.
  std::vector<uint8_t> real_transport;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session* session = new Session();
  std::vector<uint8_t> datagram(data, data + size);
  // Inputs starting with 0xff are XOR masks over the real transport datagram.
  if (size > 0 && data[0] == 0xff) {
    datagram = session->real_transport;
    for (size_t i = 1; i < size && i - 1 < datagram.size(); ++i) datagram[i - 1] ^= data[i];
  }
  uint64_t calls = session->server_bind->receive_calls();
  session->net.Inject(session->client_bind->port(), 5000, std::move(datagram));
  while (session->server_bind->receive_calls() == calls) std::this_thread::yield();
  return 0;
}
