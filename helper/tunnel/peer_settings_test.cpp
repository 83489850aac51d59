/*
 * Checks ResolveSettings against a table of settings texts without touching a real resolver.
 * Network describes which address families exist, and FakeLookup answers from fixed names while
 * counting its calls. The loop runs each case with a fresh counter, compares the number of
 * lookups, and then compares either the rewritten text or the error text.
 */
#include "helper/tunnel/peer_settings.h"

#include <gtest/gtest.h>

namespace lumitrove::tunnel {
namespace {

using ip::IpAddress;

// Only the two family flags vary between cases; they decide which lookup answers are usable.
net::Physical Network(bool v4, bool v6) {
  net::Physical p;
  p.name = "eth0";
  p.has_v4 = v4;
  p.has_v6 = v6;
  return p;
}

// Answers vpn.example with one IPv6 and one IPv4 address, v6only.example with IPv6 only, and
// fails every other name.
PeerLookup FakeLookup(int* calls) {
  // The counter is captured as a pointer, so it must outlive the returned lookup; the test keeps
  // it in the loop body around the call.
  return [calls](const base::Context&, const net::Physical&,
                 std::string_view host) -> base::Result<std::vector<IpAddress>> {
    ++*calls;
    if (host == "vpn.example") {
      return std::vector<IpAddress>{*IpAddress::Parse("2001:db8::7"),
                                    *IpAddress::Parse("192.0.2.7")};
    }
    if (host == "v6only.example") return std::vector<IpAddress>{*IpAddress::Parse("2001:db8::7")};
    // The name resolves, yet its address is one that net::IsFake refuses, so the failure comes
    // after a successful lookup.
    if (host == "fake.example") return std::vector<IpAddress>{*IpAddress::Parse("198.18.0.3")};
    return base::Error("no such host");
  };
}

TEST(ResolveSettingsTest, RewritesEndpointsAndRequiresExactlyOnePeer) {
  // Holds the single public_key line that a valid text needs, so a case that adds another has two
  // peers. The other lines show that text around an endpoint is copied unchanged.
  const std::string head =
      "private_key=aa\nreplace_peers=true\npublic_key=bb\nallowed_ip=0.0.0.0/0\n";
  struct Case {
    const char* name;
    std::string settings;
    net::Physical physical;
    // For a success this is only the part after the shared head, which the check puts back in
    // front.
    const char* want;  // the rewritten text, or the error
    bool ok;
    // Zero shows that the outcome was reached without a lookup, as for literals, malformed
    // endpoints and bad ports.
    int lookups;
  };
  // The two-peer case uses valid literal endpoints, so the walk reaches its end and the count of 2
  // is what fails. The IPv6 literal is given as 2001:DB8::1 and expected in lower case, because
  // the address is parsed and printed again.
  const Case cases[] = {
      {"literal IPv4", head + "endpoint=192.0.2.1:51820\n", Network(true, false),
       "endpoint=192.0.2.1:51820\n", true, 0},
      {"literal IPv6 on an IPv4 network", head + "endpoint=[2001:DB8::1]:51820",
       Network(true, false), "endpoint=[2001:db8::1]:51820", true, 0},
      {"name, first answer of a family the network has", head + "endpoint=vpn.example:443\n",
       Network(true, false), "endpoint=192.0.2.7:443\n", true, 1},
      {"name on a dual-stack network", head + "endpoint=vpn.example:443\n", Network(true, true),
       "endpoint=[2001:db8::7]:443\n", true, 1},
      {"name resolving only to IPv6 on an IPv4 network", head + "endpoint=v6only.example:443\n",
       Network(true, false), "peer address unavailable", false, 1},
      {"name that does not resolve", head + "endpoint=nowhere.example:443\n", Network(true, true),
       "peer address unavailable", false, 1},
      {"synthetic answer", head + "endpoint=fake.example:443\n", Network(true, true),
       "peer address unavailable", false, 1},
      {"synthetic literal", head + "endpoint=198.18.0.1:443\n", Network(true, true),
       "peer address unavailable", false, 0},
      {"multicast literal", head + "endpoint=224.0.0.1:443\n", Network(true, true),
       "peer address unavailable", false, 0},
      {"no port", head + "endpoint=192.0.2.1\n", Network(true, false), "invalid peer address",
       false, 0},
      {"unbracketed IPv6", head + "endpoint=2001:db8::1:51820\n", Network(true, true),
       "invalid peer address", false, 0},
      {"port 0", head + "endpoint=192.0.2.1:0\n", Network(true, false), "invalid peer port", false,
       0},
      {"port 65536", head + "endpoint=192.0.2.1:65536\n", Network(true, false), "invalid peer port",
       false, 0},
      {"port with sign", head + "endpoint=192.0.2.1:+80\n", Network(true, false),
       "invalid peer port", false, 0},
      {"two peers", head + "endpoint=192.0.2.1:1\npublic_key=cc\nendpoint=192.0.2.2:2\n",
       Network(true, false), "exactly one tunnel peer required", false, 0},
      {"no peer", "private_key=aa\n", Network(true, false), "exactly one tunnel peer required",
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    base::Result<std::string> out =
        ResolveSettings(base::Context(), c.settings, c.physical, FakeLookup(&lookups));
    // Checked for failures too, so a refused literal that still caused a lookup would be noticed.
    EXPECT_EQ(lookups, c.lookups);
    if (c.ok) {
      ASSERT_TRUE(out.ok()) << out.error().text();
      EXPECT_EQ(*out, head + c.want);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().text(), c.want);
    }
  }
}

}  // namespace
}  // namespace lumitrove::tunnel
