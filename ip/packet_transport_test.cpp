/*
 * Feeds hand-built packets to the classifier and compares either the exact error text or the
 * protocol and payload bytes. Two builders produce well-formed packets with matching lengths, and
 * the malformed cases are made by damaging one field or cutting bytes afterwards. Each damaged
 * packet is meant to get past the earlier checks and fail at the one named in its row.
 */
#include "ip/packet_transport.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumitrove::ip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header length follows `header_words`: 6 gives 24 bytes and a first byte of 0x46. A value
// below 5 builds a header shorter than IPv4 allows, for the case that must be refused. The
// checksum stays zero, as the classifier does not read it.
Bytes Ipv4(std::uint8_t protocol, Bytes payload, int header_words = 5) {
  Bytes p(static_cast<size_t>(header_words) * 4, 0);
  p[0] = static_cast<std::uint8_t>(0x40 | header_words);
  const size_t total = p.size() + payload.size();
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  p[9] = protocol;
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// An IPv6 packet whose chain is `headers` (each extension header given whole, its first byte
// filled in with the next header value) and then the payload of protocol `last`.
Bytes Ipv6(std::vector<std::pair<std::uint8_t, Bytes>> headers, std::uint8_t last, Bytes payload) {
  Bytes body;
  for (size_t i = 0; i < headers.size(); ++i) {
    Bytes h = headers[i].second;
    // Each header names the one after it and the last names the payload. For the chain 43, 44, 51
    // ending in 17, the fixed header holds 43 and the first bytes become 44, 51 and 17. A header
    // must have at least one byte for this write.
    h[0] = i + 1 < headers.size() ? headers[i + 1].first : last;
    body.insert(body.end(), h.begin(), h.end());
  }
  body.insert(body.end(), payload.begin(), payload.end());
  Bytes p(40, 0);
  p[0] = 0x60;
  p[4] = static_cast<std::uint8_t>(body.size() >> 8);
  p[5] = static_cast<std::uint8_t>(body.size());
  p[6] = headers.empty() ? last : headers[0].first;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

Bytes Options() { return Bytes(8, 0); }  // length byte 0: 8 bytes

TEST(PacketTransportTest, ClassifiesAndFindsThePayload) {
  // One more than the limit of 16 extension headers; the list below sits exactly on it and must
  // still parse.
  std::vector<std::pair<std::uint8_t, Bytes>> seventeen(17, {60, Options()});
  std::vector<std::pair<std::uint8_t, Bytes>> sixteen(16, {60, Options()});
  Bytes ah(12, 0);
  ah[1] = 1;  // (1 + 2) * 4 bytes
  struct Case {
    std::string name;
    Bytes packet;
    std::string error;  // empty: parses
    std::uint8_t protocol = 0;
    Bytes payload;
  };
  Bytes truncated_total = Ipv4(6, {1, 2, 3});
  // The header still says 23 bytes while 22 remain.
  truncated_total.pop_back();
  Bytes short_v6_length = Ipv6({}, 17, {1, 2});
  // The stated payload length stays 2 with only one byte left.
  short_v6_length.pop_back();
  Bytes fragment(8, 0);
  Bytes too_short_fragment = Ipv6({{0, Options()}}, 44, {});  // names a fragment, none follows
  // The IPv4 packet with a 16-byte header is given 8 bytes of payload so that its 24 bytes pass
  // the 20-byte minimum and the header length itself is what fails.
  const Case cases[] = {
      {"empty", {}, "empty IP packet", 0, {}},
      {"ipv4 tcp", Ipv4(6, {1, 2, 3}), "", 6, {1, 2, 3}},
      {"ipv4 with options", Ipv4(17, {9}, 6), "", 17, {9}},
      {"ipv4 trailing bytes ignored",
       [] {
         Bytes p = Ipv4(1, {8, 0});
         // Added after the total length was written, so the header still says 22 of the 23 bytes
         // and the extra one must not show up in the payload.
         p.push_back(0xee);
         return p;
       }(),
       "",
       1,
       {8, 0}},
      {"short ipv4", Bytes(19, 0x45), "short IPv4 packet", 0, {}},
      {"ipv4 total beyond bytes", truncated_total, "invalid IPv4 length", 0, {}},
      {"ipv4 header length 16", Ipv4(6, Bytes(8, 0), 4), "invalid IPv4 length", 0, {}},
      {"ipv4 header beyond total",
       [] {
         Bytes p = Ipv4(6, Bytes(8, 0), 5);
         // Seven words make a 28-byte header, which the 28-byte buffer can hold, but the total set
         // next is 24. Only the comparison of header and total can refuse it.
         p[0] = 0x47;
         p[3] = 24;
         return p;
       }(),
       "invalid IPv4 length",
       0,
       {}},
      {"short ipv6", Bytes(39, 0x60), "short IPv6 packet", 0, {}},
      {"ipv6 length beyond bytes", short_v6_length, "invalid IPv6 length", 0, {}},
      {"hop-by-hop then tcp", Ipv6({{0, Options()}}, 6, {7, 7}), "", 6, {7, 7}},
      {"routing, fragment, ah then udp",
       Ipv6({{43, Options()}, {44, fragment}, {51, ah}}, 17, {5}),
       "",
       17,
       {5}},
      {"sixteen options then tcp", Ipv6(sixteen, 6, {4}), "", 6, {4}},
      {"seventeen options", Ipv6(seventeen, 6, {4}), "too many IPv6 extensions", 0, {}},
      {"option header cut", Ipv6({}, 60, {}), "short IPv6 extension", 0, {}},
      {"fragment header cut", too_short_fragment, "short IPv6 fragment", 0, {}},
      {"ah cut", Ipv6({}, 51, {0}), "short IPv6 AH", 0, {}},
      {"option longer than packet",
       [] {
         Bytes o = Options();
         // A length byte of 3 means (3 + 1) * 8 = 32 bytes, while only 8 follow the fixed header.
         o[1] = 3;
         return Ipv6({{60, o}}, 6, {});
       }(),
       "invalid IPv6 extension",
       0,
       {}},
      {"version 5", Bytes(40, 0x50), "invalid IP version", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = PacketTransport(c.packet);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      // The text is compared whole, since it is the only thing that tells one failure from another
      // here.
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->protocol, c.protocol);
    // Copied into a vector because a span has no equality of its own.
    EXPECT_EQ(Bytes(got->payload.begin(), got->payload.end()), c.payload);
  }
}

}  // namespace
}  // namespace lumitrove::ip
