/*
 * Runs DeviceBind against real interfaces and a separate server namespace. A Python echo answers
 * each datagram with its payload followed by the source address it saw, so a reply shows both that
 * the peer was reached and which address the traffic left from. A second test takes the interface
 * away and checks that opening fails with the binding error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "helper/tunnel/device_bind.h"
#include "net/testing/physical_rig.h"
#include "tests/rigs/rig.h"

namespace lumitrove::tunnel {
namespace {

// Inside a namespace whose default route leads into a dead TUN link, only a socket bound to the
// uplink reaches the peer: so replies prove the binding.
class DeviceBindRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    rig_ = std::make_unique<net::testing::PhysicalRig>();
  }
  std::unique_ptr<net::testing::PhysicalRig> rig_;
};

TEST_F(DeviceBindRigTest, DatagramsLeaveThroughThePhysicalInterface) {
  // A UDP echo on the server side for both families.
  auto echo = rig_->server().Spawn(
      {"python3", "-c",
       "import socket,select\n"
       "a=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);a.bind(('10.77.0.2',7007))\n"
       "b=socket.socket(socket.AF_INET6,socket.SOCK_DGRAM);b.bind(('fd00:77::2',7007))\n"
       "while True:\n"
       "  for s in select.select([a,b],[],[])[0]:\n"
       "    d,p=s.recvfrom(100);s.sendto(d+p[0].encode(),p)\n"});
  // Waits for the echo to listen, since a datagram sent earlier would be lost. It polls 50 times,
  // 0.1 s apart, so it gives up after about 5 seconds.
  rig_->server().MustRunShell(
      "for i in $(seq 50); do ss -lnu | grep -q ':7007' && exit 0; sleep 0.1; done; exit 1");

  // Held until the end of the test: a socket belongs to the network namespace in which it is
  // created, so Open must run while the client's is entered.
  auto inside = rig_->client().Enter();
  DeviceBind bind(rig_->Record({}));
  auto opened = bind.Open(0);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  ASSERT_EQ(opened->receivers.size(), 2u);

  struct Case {
    std::string peer;
    size_t receiver;
    std::string seen_as;
  };
  // Receiver 0 is IPv4 and 1 is IPv6. The mapped address must come back on receiver 0 with an IPv4
  // source, which shows that it did not go out through the IPv6 socket.
  for (const Case& c :
       {Case{"10.77.0.2:7007", 0, "10.77.0.1"}, Case{"[::ffff:10.77.0.2]:7007", 0, "10.77.0.1"},
        Case{"[fd00:77::2]:7007", 1, "fd00:77::1"}}) {
    SCOPED_TRACE(c.peer);
    auto to = DeviceBind::ParseEndpoint(c.peer);
    ASSERT_TRUE(to.ok());
    const std::vector<std::uint8_t> hello = {'h', 'i', ' '};
    const std::span<const std::uint8_t> datagrams[] = {hello};
    ASSERT_TRUE(bind.Send(datagrams, *to).ok());
    std::vector<std::uint8_t> buffer(100);
    std::vector<awg::Datagram> batch(1);
    batch[0].buffer = buffer;
    // The deadline turns a lost datagram into a failed test instead of an endless wait.
    auto got =
        opened->receivers[c.receiver](base::Context().WithTimeout(std::chrono::seconds(5)), batch);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + batch[0].size), "hi " + c.seen_as);
    EXPECT_EQ(batch[0].source.port(), 7007);
  }
  EXPECT_TRUE(bind.Close().ok());
}

TEST_F(DeviceBindRigTest, MissingInterfaceFailsTheBinding) {
  auto inside = rig_->client().Enter();
  net::Physical physical = rig_->Record({});
  // Only the name changes, so both families still count as present. IPv4 is opened first, hence
  // its prefix in the error.
  physical.name = rigs::UniqueName("gone");
  auto opened = DeviceBind(physical).Open(0);
  ASSERT_FALSE(opened.ok());
  // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
  // system's own cause open.
  EXPECT_EQ(opened.error().text().rfind(
                "physical IPv4 transport unavailable: physical socket binding failed: ", 0),
            0u)
      << opened.error().text();
}

}  // namespace
}  // namespace lumitrove::tunnel
