#pragma once

// The fake service where a program outside the tunnel finds it: behind the client's physical
// uplink, named by the DNS server the uplink's network announces.

#include <memory>
#include <string_view>

#include "net/testing/physical_rig.h"
#include "tests/fakeservice/fake_service.h"

namespace lumitrove::fakeservice {

// The rig outlives the service that runs in its server namespace.
struct ServiceRig {
  std::unique_ptr<net::testing::PhysicalRig> rig;
  std::unique_ptr<FakeService> service;
};

// A physical rig whose DNS server (10.88.0.1) names host at 10.88.0.1, and the fake service
// listening there on port 443.
ServiceRig StartServiceBehindUplink(std::string_view host);

}  // namespace lumitrove::fakeservice
