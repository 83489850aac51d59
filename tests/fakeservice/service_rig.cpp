/*
 * Builds the network before the service, which needs the rig's server namespace to start in. The
 * DNS record and the listener must name the same address, 10.88.0.1.
 */
#include "tests/fakeservice/service_rig.h"

#include <string>

namespace lumitrove::fakeservice {

ServiceRig StartServiceBehindUplink(std::string_view host) {
  ServiceRig started;
  started.rig = std::make_unique<net::testing::PhysicalRig>();
  started.rig->StartDns("10.88.0.1",
                        {"--local=/test/", "--host-record=" + std::string(host) + ",10.88.0.1"});
  started.service = std::make_unique<FakeService>(
      &started.rig->server(), FakeService::Options{.listen = {"10.88.0.1:443"}});
  return started;
}

}  // namespace lumitrove::fakeservice
