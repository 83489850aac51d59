/*
 * Feeds the engine build bad arguments and configurations and checks the exact error, and that the
 * descriptor handed over is closed. Each row of the table starts from the same minimal
 * configuration, alters it where needed and runs the real build function. Every refusal comes
 * before the first stack is created, so the test needs no network namespace.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "dataplane/awg/testing/udp_bind.h"
#include "dataplane/engine/engine.h"
#include "dataplane/engine/testing/tunnel_config.h"
#include "tests/rigs/rig.h"

namespace lumitrove::engine {
namespace {

// The build fails before it starts anything; the TUN device it was given is closed either way,
// exactly once.
TEST(EngineBuildTest, RefusesInOrderAndClosesTheTun) {
  rigs::TempDir dir;
  const std::string journal = dir.File("site-map-v2.jsonl");
  struct Case {
    std::string name;
    bool bind;
    bool tun;
    bool protector;
    std::function<void(Config&)> change;
    std::string error;
  };
  // Rows with two things wrong at once pin down the order of the checks: the first lacks both bind
  // and TUN, and the bind is what gets reported.
  const Case cases[] = {
      {"no bind, no tun", false, false, true, [](Config&) {}, "missing protected transport"},
      {"no tun", true, false, true, [](Config&) {}, "missing TUN or socket protector"},
      {"no protector", true, true, false, [](Config&) {}, "missing TUN or socket protector"},
      {"bad domain before addresses", true, true, true,
       [](Config& c) {
         // Both lists are spoiled, so getting the domain's error shows that domains are checked
         // before addresses.
         c.domains = {"not a domain"};
         c.addresses.clear();
       },
       "invalid domain"},
      {"no address", true, true, true, [](Config& c) { c.addresses.clear(); },
       "missing tunnel address"},
      {"ipv6 with small mtu", true, true, true,
       [](Config& c) {
         // An MTU of 1200 is refused here for the sake of the IPv6 address, so the row has to set
         // both.
         c.mtu = 1200;
         c.addresses.push_back("fd09::2/128");
       },
       "IPv6 requires MTU 1280"},
      {"direct rules without physical dns", true, true, true,
       [](Config& c) { c.domains = {"example.com"}; }, "physical DNS unavailable"},
      {"version 2", true, true, true, [](Config& c) { c.version = 2; },
       "invalid routing configuration"},
      {"existing mapping required", true, true, true,
       [](Config& c) { c.require_existing_mapping = true; }, "existing mapping unavailable"},
      {"relative mapping path", true, true, true,
       [](Config& c) { c.mapping_path = "site-map-v2.jsonl"; }, "absolute mapping path required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's change out of the next.
    Config config = testing::MinimalTunnelConfig(journal);
    c.change(config);
    base::UniqueFd tun;
    int number = -1;
    if (c.tun) {
      // Any open descriptor will do, since no row gets as far as reading from it.
      tun.Reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
      // Noted before the move, which leaves tun empty.
      number = tun.get();
    }
    auto built = NewEngineWithProtectedBind(
        "", std::move(tun), c.protector ? Protector([](int) { return true; }) : Protector(),
        c.bind ? std::make_shared<awg::UdpBind>() : nullptr, config);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text(), c.error);
    if (number >= 0) {
      // F_GETFD fails on a closed descriptor. It is asked before the next row opens a file that
      // could reuse the number.
      EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "tun left open";
    }
  }
  // Checked once after the loop, because the rows share one journal path and none of them may
  // create it.
  EXPECT_NE(::access(journal.c_str(), F_OK), 0) << "a refused build created the journal";
}

}  // namespace
}  // namespace lumitrove::engine
