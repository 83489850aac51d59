/*
 * Checks both directions of the configuration text. The parsing tests feed whole texts and inspect
 * the resulting change or the errno of the refusal; the formatting test fills a status by hand and
 * compares the complete output, so a change in line order or in which values are left out makes it
 * fail.
 */
#include "dataplane/awg/config_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumitrove::awg {
namespace {

const std::string kKeyA(64, 'a');
// Starts with an upper-case digit to show that hex is read in either case. Written back, the key
// begins with "b".
const std::string kKeyB = "B" + std::string(63, 'b');

// Puts the device keys first and then two peers, since a device key after a public_key would be
// refused. i1 to i3 cover a signature with tags, an empty value and text without tags.
TEST(ParseSetTextTest, AcceptsEveryKey) {
  std::string text =
      "private_key=" + kKeyA + "\nlisten_port=51820\nfwmark=7\nreplace_peers=true\n" +
      "jc=4\njmin=40\njmax=70\ns1=1\ns2=2\ns3=3\ns4=4\nh1=5\nh2=6-10\nh3=11\nh4=12-4000000000\n" +
      "i1=<b 0x01><r 2>\ni2=\ni3=plain\n" + "public_key=" + kKeyB + "\npreshared_key=" + kKeyA +
      "\nprotocol_version=1\nendpoint=[2001:db8::1]:51820\n" +
      "persistent_keepalive_interval=25\nreplace_allowed_ips=true\nallowed_ip=10.0.0.9/24\n" +
      "allowed_ip=-10.1.0.0/16\nallowed_ip=::/0\nupdate_only=true\n" + "public_key=" + kKeyA +
      "\nremove=true\n";
  auto change = ParseSetText(text);
  ASSERT_TRUE(change.ok()) << change.error().text();
  EXPECT_EQ(KeyToHex(*change->private_key), kKeyA);
  EXPECT_EQ(*change->listen_port, 51820);
  EXPECT_EQ(*change->fwmark, 7u);
  EXPECT_TRUE(change->replace_peers);
  const ObfuscationChange& o = change->obfuscation;
  EXPECT_EQ(*o.jc, 4u);
  EXPECT_EQ(*o.s[3], 4u);
  EXPECT_EQ(*o.h[3], (HeaderRange{12, 4000000000u}));
  ASSERT_TRUE(o.i[0] && o.i[0]->has_value());
  // One byte from the b tag and two from the r tag.
  EXPECT_EQ((*o.i[0])->size(), 3u);
  ASSERT_TRUE(o.i[1] && o.i[2]);
  EXPECT_FALSE(o.i[1]->has_value());  // given but without tags: unset
  EXPECT_FALSE(o.i[2]->has_value());
  // i4 was not in the text, so even its outer optional is empty, unlike i2 and i3 above.
  EXPECT_FALSE(o.i[3]);
  ASSERT_EQ(change->peers.size(), 2u);
  const PeerChange& p = change->peers[0];
  EXPECT_EQ(KeyToHex(p.public_key), "b" + std::string(63, 'b'));
  EXPECT_EQ(p.endpoint->ToString(), "[2001:db8::1]:51820");
  EXPECT_EQ(*p.persistent_keepalive, 25);
  EXPECT_TRUE(p.replace_allowed_ips);
  EXPECT_TRUE(p.update_only);
  ASSERT_EQ(p.allowed_ips.size(), 3u);
  EXPECT_EQ(p.allowed_ips[0].prefix.ToString(), "10.0.0.0/24");
  EXPECT_TRUE(p.allowed_ips[1].remove);
  EXPECT_EQ(p.allowed_ips[2].prefix.ToString(), "::/0");
  // The second public_key opened a new section, so this remove belongs to it and not to the first
  // peer.
  EXPECT_TRUE(change->peers[1].remove);
}

TEST(ParseSetTextTest, RefusesBadLinesWithTheProtocolErrno) {
  // Put in front of a line, this moves it into a peer section. That is how jc and private_key,
  // valid for the device, come to be refused below.
  const std::string peer = "public_key=" + kKeyB + "\n";
  // The numeric cases sit one past a limit: 65536 for 16 bits, 4294967296 for 32 bits, /33 and
  // /129 for the two address families. The private keys are one digit short, or of full length
  // with a "g" that is not hex.
  struct Case {
    std::string text;
    int err;
  } cases[] = {
      {"private_key\n", EPROTO},
      {"private_key=" + kKeyA.substr(1) + "\n", EINVAL},
      {"private_key=" + kKeyA.substr(1) + "g\n", EINVAL},
      {"bogus=1\n", EINVAL},
      {"PRIVATE_KEY=" + kKeyA + "\n", EINVAL},
      {"listen_port=65536\n", EINVAL},
      {"listen_port=-1\n", EINVAL},
      {"fwmark=4294967296\n", EINVAL},
      {"replace_peers=false\n", EINVAL},
      {"h1=5-4\n", EINVAL},
      {"s1=-1\n", EINVAL},
      {"jc=x\n", EINVAL},
      {"i1=<x 1>\n", EINVAL},
      {"i1=<b 0xabc>\n", EINVAL},
      {"i1=<r -1>\n", EINVAL},
      {"header_protection_key=" + kKeyA + "\n", EINVAL},
      {"random_trailers=true\n", EINVAL},
      {peer + "jc=1\n", EINVAL},
      {peer + "private_key=" + kKeyA + "\n", EINVAL},
      {peer + "endpoint=example.com:51820\n", EINVAL},
      {peer + "endpoint=1.2.3.4\n", EINVAL},
      {peer + "endpoint=1.2.3.4:70000\n", EINVAL},
      {peer + "endpoint=2001:db8::1:51820\n", EINVAL},
      {peer + "allowed_ip=10.0.0.0\n", EINVAL},
      {peer + "allowed_ip=10.0.0.0/33\n", EINVAL},
      {peer + "allowed_ip=::/129\n", EINVAL},
      {peer + "persistent_keepalive_interval=65536\n", EINVAL},
      {peer + "protocol_version=2\n", EINVAL},
      {peer + "remove=1\n", EINVAL},
      {peer + "update_only=yes\n", EINVAL},
      {peer + "replace_allowed_ips=TRUE\n", EINVAL},
      {peer + "bogus=1\n", EINVAL},
      {peer + "allowed_ip\n", EPROTO},
  };
  for (const Case& c : cases) {
    auto change = ParseSetText(c.text);
    // Must stop the test on failure, because an accepted text has no error for the next lines to
    // read.
    ASSERT_FALSE(change.ok()) << c.text;
    EXPECT_EQ(change.error().sys_errno(), c.err) << c.text;
    // Refusals never quote the value: it may be a key.
    EXPECT_EQ(change.error().text().find(kKeyA.substr(0, 16)), std::string::npos);
  }
}

TEST(ParseSetTextTest, ValueKeepsFurtherEqualsAndAnEmptyLineEndsTheText) {
  // If the parser read past the empty line, bogus=1 would make the whole text fail. The
  // signature's text comes back complete, including what follows its tag.
  auto change = ParseSetText("i1=<b 0x01> a=b=c\n\nbogus=1\n");
  ASSERT_TRUE(change.ok());
  EXPECT_EQ((*change->obfuscation.i[0])->text(), "<b 0x01> a=b=c");
}

TEST(ParseSetTextTest, TakesLongLines) {
  // Two hex digits make a byte, so 120000 digits give the 60000 bytes expected below.
  std::string value = "<b 0x" + std::string(2 * 60000, 'f') + ">";
  auto change = ParseSetText("i1=" + value + "\n");
  ASSERT_TRUE(change.ok());
  EXPECT_EQ((*change->obfuscation.i[0])->size(), 60000u);
}

// Sets a few fields and leaves the rest at their defaults, to show which defaults are printed: h1
// to h3 appear as 1, 2 and 3 and the preshared key as 64 zeros, while fwmark, jmin, jmax and the
// unset s and i keys give no line.
TEST(FormatGetTextTest, WritesTheStandardReadBack) {
  DeviceStatus status;
  status.private_key = *KeyFromHex(kKeyA);
  status.listen_port = 4000;
  status.obfuscation.jc = 3;
  status.obfuscation.s[1] = 9;
  status.obfuscation.h[3] = {10, 20};
  status.obfuscation.i[1] = *Signature::Parse("<r 5>");
  PeerStatus& p = status.peers.emplace_back();
  p.public_key = *KeyFromHex(kKeyB);
  p.endpoint = *Endpoint::Parse("10.1.2.3:51820");
  // Chosen with a nonzero part below the second, so that both handshake lines are checked.
  p.last_handshake_unix_nanos = 1700000000123456789;
  p.tx_bytes = 172;
  p.rx_bytes = 260;
  p.persistent_keepalive = 25;
  p.allowed_ips = {*IpPrefix::Parse("10.0.0.2/32"), *IpPrefix::Parse("fd00::/64")};
  EXPECT_EQ(FormatGetText(status),
            "private_key=" + kKeyA + "\nlisten_port=4000\njc=3\ns2=9\nh1=1\nh2=2\nh3=3\n" +
                "h4=10-20\ni2=<r 5>\npublic_key=b" + std::string(63, 'b') +
                "\npreshared_key=" + std::string(64, '0') +
                "\nprotocol_version=1\nendpoint=10.1.2.3:51820\n"
                "last_handshake_time_sec=1700000000\nlast_handshake_time_nsec=123456789\n"
                "tx_bytes=172\nrx_bytes=260\npersistent_keepalive_interval=25\n"
                "allowed_ip=10.0.0.2/32\nallowed_ip=fd00::/64\n");
}

}  // namespace
}  // namespace lumitrove::awg
