/*
 * Checks AwgConfigParser from whole configurations down to its helpers. Two tests compare the
 * complete settings text of an INI file, and tables then cover the refusal messages, the source of
 * the name and the protocol; later tests cover line endings, list rules, the JSON form and address
 * checks. Conf supplies a valid file into which a case inserts its own lines, and Payload,
 * Settings and Refusal reduce a result to the part being compared. Parsing uses the fixed time
 * kNow, so ids and creation times can be compared exactly.
 */
#include "app/core/parsing/awg_config_parser.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"

namespace lumitrove::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The last six digits are not zero, so an id cut down to milliseconds or seconds would show up in
// the comparison.
const Instant kNow{std::chrono::microseconds(1'714'557'600'123'456)};

// Each kKeyN is paired with kHexN, the text KeyToHex must give for it. The three pairs have no
// byte in common, so a private, public or preshared key written in another's place changes the
// expected text.
constexpr char kKey1[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr char kHex1[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr char kKey2[] = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr char kHex2[] = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
constexpr char kKey3[] = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=";
constexpr char kHex3[] = "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";

// A minimal valid WireGuard file: its interface lines, then its peer lines.
std::string Conf(const std::string& interface_lines = "", const std::string& peer_lines = "") {
  // A newline is added after `interface_lines`, so callers may leave it out, but nothing is added
  // after `peer_lines`. Callers that append another section rely on the text ending in a newline.
  // `peer_lines` may extend the first peer or open a second [Peer].
  return std::string("[Interface]\nPrivateKey = ") + kKey1 + "\nAddress = 10.8.0.2/32\n" +
         interface_lines + "\n[Peer]\nPublicKey = " + kKey2 +
         "\nAllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example.net:51820\n" + peer_lines;
}

// Parsing the payload makes a comparison independent of JSON spacing and escaping; only tests that
// compare settings_payload directly fix its exact form.
Json Payload(const AwgClientProfile& profile) { return Json::parse(profile.settings_payload); }
std::string Settings(const AwgClientProfile& profile) {
  return Payload(profile)["settings"].get<std::string>();
}

// Returns the user's message, or "(parsed)" when no check fails, so a wrongly accepted text
// appears as a readable mismatch. Only FormatError is caught: an exception of another type escapes
// and fails the test.
std::string Refusal(const std::string& text, const std::string& name = "") {
  try {
    AwgConfigParser::Parse(text, name, kNow);
  } catch (const FormatError& e) {
    return e.message();
  }
  return "(parsed)";
}

TEST(AwgConfigParser, MinimalWireGuardFileGivesTheExactSettingsTextAndRecord) {
  const AwgClientProfile p = AwgConfigParser::Parse(Conf(), "", kNow);
  EXPECT_EQ(Settings(p), std::string("private_key=") + kHex1 + "\nreplace_peers=true\npublic_key=" +
                             kHex2 + "\nallowed_ip=0.0.0.0/0\nendpoint=vpn.example.net:51820\n");
  // Compared as raw text, so the order of the JSON members, the absence of spaces and the escaped
  // newlines are all part of what is checked.
  EXPECT_EQ(
      p.settings_payload,
      R"({"settings":")" + std::string("private_key=") + kHex1 +
          R"(\nreplace_peers=true\npublic_key=)" + kHex2 +
          R"(\nallowed_ip=0.0.0.0/0\nendpoint=vpn.example.net:51820\n",)"
          R"("addresses":["10.8.0.2/32"],"routes":["0.0.0.0/0"],"dnsServers":[],"mtu":1280})");
  EXPECT_EQ(p.id, "profile-1714557600123456");
  // With neither a caller's name nor a name comment, the endpoint becomes the name.
  EXPECT_EQ(p.name, "vpn.example.net:51820");
  EXPECT_EQ(p.protocol, "wg");
  EXPECT_EQ(p.endpoint, "vpn.example.net:51820");
  EXPECT_THAT(p.addresses, ElementsAre("10.8.0.2/32"));
  EXPECT_THAT(p.dns_servers, IsEmpty());
  EXPECT_EQ(p.mtu, 1280);
  EXPECT_EQ(p.created_at, kNow);
  // Parse assigns none of the fields checked from here on, so these lines hold the record's
  // defaults in place for a profile entered by hand.
  EXPECT_EQ(p.source, AwgProfileSource::kManual);
  EXPECT_EQ(p.revision, 0);
  EXPECT_FALSE(p.remote_profile_id || p.country_code || p.telemetry);
}

TEST(AwgConfigParser, AmneziaFileWithTwoPeersListsEveryLineInTheDeviceOrder) {
  // The interface keys are out of order and in mixed case on purpose, so the expected text below
  // can only come from the parser's own table. "S2 =" and the second peer's empty PresharedKey
  // must leave no line, whereas "S1 = 0" and "S4 = 0" must.
  const std::string text = std::string(R"(# Name: Helsinki
[Interface]
I2 = <b 0xf00d>
H1 = 1-5
Jc = 4
S4 = 0
jmin = 40
JMax = 70
S1 = 0
S2 =
privatekey = )") + kKey1 + R"(
Address = 10.8.0.2/32, fd00::2/128
DNS = 1.1.1.1, dns.example.net, 2606:4700::1111
MTU = 1420

[Peer]
PublicKey = )" + kKey2 + R"(
PresharedKey = )" + kKey3 + R"(
AllowedIPs = 0.0.0.0/0, ::/0
Endpoint = 203.0.113.5:443
PersistentKeepalive = 25

[Peer]
PublicKey = )" + kKey3 + R"(
PresharedKey =
AllowedIPs = 0.0.0.0/0
AllowedIPs = 10.0.0.0/8
Endpoint = [2001:db8::1]:51820
)";
  const AwgClientProfile p = AwgConfigParser::Parse(text, "", kNow);
  // The two peers appear in file order, each opened by its public_key line, and the second has
  // neither a preshared key nor a keep-alive. The bracketed IPv6 endpoint passes through
  // unchanged, as endpoints are only trimmed and tested for being empty.
  EXPECT_EQ(Settings(p), std::string("private_key=") + kHex1 +
                             "\njc=4\njmin=40\njmax=70\ns1=0\ns4=0\nh1=1-5\ni2=<b 0xf00d>\n"
                             "replace_peers=true\n"
                             "public_key=" +
                             kHex2 + "\npreshared_key=" + kHex3 +
                             "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\nendpoint=203.0.113.5:443\n"
                             "persistent_keepalive_interval=25\n"
                             "public_key=" +
                             kHex3 +
                             "\nallowed_ip=0.0.0.0/0\nallowed_ip=10.0.0.0/8\n"
                             "endpoint=[2001:db8::1]:51820\n");
  const Json payload = Payload(p);
  EXPECT_EQ(payload["routes"], Json::parse(R"(["0.0.0.0/0", "::/0", "10.0.0.0/8"])"));
  // dns.example.net is left out without an error because it is not an IP address.
  EXPECT_EQ(payload["dnsServers"], Json::parse(R"(["1.1.1.1", "2606:4700::1111"])"));
  EXPECT_EQ(payload["addresses"], Json::parse(R"(["10.8.0.2/32", "fd00::2/128"])"));
  EXPECT_EQ(payload["mtu"], 1420);
  // Either S4 or I2 would be enough to choose awg2 over awg here.
  EXPECT_EQ(p.protocol, "awg2");
  EXPECT_EQ(p.name, "Helsinki");
  // The second peer's endpoint is in the settings text but does not affect the profile's own
  // field.
  EXPECT_EQ(p.endpoint, "203.0.113.5:443");
  EXPECT_EQ(p.mtu, 1420);
}

// Pairs a complete input with the exact message, so changing the wording in the parser means
// changing it here too.
struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;
};

// Without this, GoogleTest would describe a failing parameter by its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AwgConfigRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Parsing stops at the first failure, so whatever is checked before the intended fault has to be
// valid. Several cases contain a second fault on purpose, to fix the order of the checks.
TEST_P(AwgConfigRefusal, ReportsTheFirstFailingCheck) {
  EXPECT_EQ(Refusal(GetParam().text), GetParam().message);
}

// The endpoint "h:1" is enough, since the parser does not look at its form. The section ends in a
// newline and can follow an [Interface] section directly.
const std::string kPeer =
    std::string("[Peer]\nPublicKey = ") + kKey2 + "\nAllowedIPs = 0.0.0.0/0\nEndpoint = h:1\n";

// An Address line passed to Conf joins its valid address, so the fault is met on the second entry.
// Limits are tried one step outside: 575 and 1501 for the MTU, 65536 and -1 for the keep-alive, 33
// and 129 for prefix lengths. "PublicKeyNotAKey" needs no AllowedIPs or Endpoint because the key
// is decoded first. In "JsonEndpointInCapitals" the endpoint search is case-sensitive, and in
// "JsonBlankEndpoint" a blank value ends the search before the good line is reached.
INSTANTIATE_TEST_SUITE_P(
    Messages, AwgConfigRefusal,
    ::testing::Values(
        RefusalCase{"Empty", "", "Вставьте конфигурацию"},
        RefusalCase{"OnlySpacesAndByteOrderMarks", " \xEF\xBB\xBF\n\t\xEF\xBB\xBF ",
                    "Вставьте конфигурацию"},
        RefusalCase{"NoInterface", kPeer, "Не найден раздел [Interface]"},
        RefusalCase{"InterfaceTwice", "[Interface]\n[interface]\n" + kPeer,
                    "Раздел [Interface] указан дважды"},
        RefusalCase{"NoPeer",
                    std::string("[Interface]\nPrivateKey=") + kKey1 + "\nAddress=10.0.0.1/32\n",
                    "Не найден раздел [Peer]"},
        RefusalCase{"NoPrivateKey", "[Interface]\nAddress=10.0.0.1/32\n" + kPeer,
                    "В [Interface] отсутствует PrivateKey"},
        RefusalCase{"PrivateKeyOnlyInAnotherSection",
                    std::string("[Options]\nPrivateKey=") + kKey1 +
                        "\n[Interface]\nAddress=10.0.0.1/32\n" + kPeer,
                    "В [Interface] отсутствует PrivateKey"},
        RefusalCase{"NoAddress", std::string("[Interface]\nPrivateKey=") + kKey1 + "\n" + kPeer,
                    "В [Interface] отсутствует Address"},
        RefusalCase{"AddressOfCommasOnly",
                    std::string("[Interface]\nPrivateKey=") + kKey1 + "\nAddress= , ,\n" + kPeer,
                    "В [Interface] отсутствует Address"},
        // Address is checked before the key is decoded.
        RefusalCase{"AddressBeforeKey", "[Interface]\nPrivateKey=bad\nAddress=10.0.0.1\n" + kPeer,
                    "Address содержит некорректный адрес: 10.0.0.1"},
        RefusalCase{"PrivateKeyNotBase64",
                    "[Interface]\nPrivateKey=bad\nAddress=10.0.0.1/32\n" + kPeer,
                    "PrivateKey должен быть ключом Base64 длиной 32 байта"},
        RefusalCase{"PrivateKeyEmpty", "[Interface]\nPrivateKey=\nAddress=10.0.0.1/32\n" + kPeer,
                    "PrivateKey должен быть ключом Base64 длиной 32 байта"},
        RefusalCase{"PrivateKeyOf31Bytes",
                    "[Interface]\nPrivateKey=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n"
                    "Address=10.0.0.1/32\n" +
                        kPeer,
                    "PrivateKey должен быть ключом Base64 длиной 32 байта"},
        // A character outside the alphabet is not skipped over.
        RefusalCase{
            "PrivateKeyWithForeignCharacter",
            std::string("[Interface]\nPrivateKey=AAEC!AwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=") +
                "\nAddress=10.0.0.1/32\n" + kPeer,
            "PrivateKey должен быть ключом Base64 длиной 32 байта"},
        RefusalCase{"AddressPrefixTooLong", Conf("Address = 10.0.0.3/33"),
                    "Address содержит некорректную маску: 10.0.0.3/33"},
        RefusalCase{"AddressTwoSlashes", Conf("Address = 10.0.0.3/24/8"),
                    "Address содержит некорректный адрес: 10.0.0.3/24/8"},
        RefusalCase{"AddressHostName", Conf("Address = host.example/24"),
                    "Address содержит некорректный адрес: host.example/24"},
        RefusalCase{"AddressOctetOver255", Conf("Address = 10.0.0.256/24"),
                    "Address содержит некорректный адрес: 10.0.0.256/24"},
        RefusalCase{"AddressIpv6PrefixTooLong", Conf("Address = fd00::1/129"),
                    "Address содержит некорректную маску: fd00::1/129"},
        RefusalCase{"AddressPrefixNotANumber", Conf("Address = 10.0.0.3/x"),
                    "Address содержит некорректную маску: 10.0.0.3/x"},
        RefusalCase{"NoPublicKey", Conf() + "[Peer]\nAllowedIPs=0.0.0.0/0\nEndpoint=h:1\n",
                    "В [Peer] отсутствует PublicKey"},
        RefusalCase{"PublicKeyNotAKey", Conf() + "[Peer]\nPublicKey=abc\n",
                    "PublicKey должен быть ключом Base64 длиной 32 байта"},
        RefusalCase{"PresharedKeyNotAKey", Conf("", "PresharedKey = abcd\n"),
                    "PresharedKey должен быть ключом Base64 длиной 32 байта"},
        RefusalCase{"NoAllowedIps", Conf() + "[Peer]\nPublicKey=" + kKey3 + "\nEndpoint=h:1\n",
                    "В [Peer] отсутствует AllowedIPs"},
        RefusalCase{"AllowedIpWithoutLength", Conf("", "AllowedIPs = 10.1.0.0\n"),
                    "AllowedIPs содержит некорректный адрес: 10.1.0.0"},
        RefusalCase{"NoEndpoint",
                    Conf() + "[Peer]\nPublicKey=" + kKey3 + "\nAllowedIPs=0.0.0.0/0\nEndpoint=  \n",
                    "В [Peer] отсутствует Endpoint"},
        RefusalCase{"KeepaliveNotANumber", Conf("", "PersistentKeepalive = often\n"),
                    "Некорректный PersistentKeepalive"},
        RefusalCase{"KeepaliveTooLarge", Conf("", "PersistentKeepalive = 65536\n"),
                    "Некорректный PersistentKeepalive"},
        RefusalCase{"KeepaliveNegative", Conf("", "PersistentKeepalive = -1\n"),
                    "Некорректный PersistentKeepalive"},
        RefusalCase{"MtuTooLarge", Conf("MTU = 1501"), "MTU должен быть от 576 до 1500"},
        RefusalCase{"MtuTooSmall", Conf("MTU = 575"), "MTU должен быть от 576 до 1500"},
        // The MTU is checked after the peers, so a broken peer is reported first.
        RefusalCase{"PeerBeforeMtu", Conf("MTU = 9000", "PersistentKeepalive = x\n"),
                    "Некорректный PersistentKeepalive"},
        RefusalCase{"JsonNotAnObject", "{1, 2}", "Некорректный JSON-профиль"},
        RefusalCase{"JsonUnterminated", R"({"settings": "private_key=)",
                    "Некорректный JSON-профиль"},
        RefusalCase{"JsonWithoutSettings", R"({"addresses": ["10.0.0.2/32"]})",
                    "В JSON-профиле отсутствует settings"},
        RefusalCase{"JsonBlankSettings", R"({"settings": "  ", "addresses": ["10.0.0.2/32"]})",
                    "В JSON-профиле отсутствует settings"},
        RefusalCase{"JsonWithoutAddresses", R"({"settings": "endpoint=h:1", "addresses": [" "]})",
                    "В JSON-профиле отсутствует addresses"},
        RefusalCase{"JsonEndpointInCapitals",
                    R"({"settings": "private_key=00\nEndpoint=h:1", "addresses": ["10.0.0.2/32"]})",
                    "В JSON-профиле отсутствует endpoint"},
        RefusalCase{"JsonBlankEndpoint",
                    R"({"settings": "endpoint=  \nendpoint=h:1", "addresses": ["10.0.0.2/32"]})",
                    "В JSON-профиле отсутствует endpoint"}),
    [](const auto& info) { return info.param.name; });

TEST(AwgConfigParser, ByteOrderMarkAndCarriageReturnsParseLikeThePlainFile) {
  const std::string plain = Conf("DNS = 9.9.9.9", "PersistentKeepalive = 15\n");
  std::string crlf;
  std::string cr;
  // Builds two copies of the same file that differ only in line endings: "\r\n" in one, a lone
  // "\r" in the other.
  for (char c : plain) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  // Whole records are compared. Ids and creation times agree because each call receives kNow, so a
  // difference can come only from the text. The last check cuts off 11 characters, the length of
  // "[Interface]", and writes that header again with a mark on either side.
  const AwgClientProfile expected = AwgConfigParser::Parse(plain, "", kNow);
  EXPECT_EQ(AwgConfigParser::Parse("\xEF\xBB\xBF" + crlf, "", kNow), expected);
  EXPECT_EQ(AwgConfigParser::Parse(cr, "", kNow), expected);
  // Marks inside the text are removed as well.
  EXPECT_EQ(AwgConfigParser::Parse("\xEF\xBB\xBF"
                                   "[Interface]\xEF\xBB\xBF" +
                                       plain.substr(11),
                                   "", kNow),
            expected);
}

// `preferred` is the name given by the caller and `expected` the one the profile must carry; the
// text may hold a name comment of its own.
struct NameCase {
  const char* name;
  std::string text;
  std::string preferred;
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AwgConfigName : public ::testing::TestWithParam<NameCase> {};

// The sources are tried in the order of the test's name, and a source that is blank after trimming
// gives way to the next.
TEST_P(AwgConfigName, ComesFromTheCallerTheCommentOrTheEndpoint) {
  EXPECT_EQ(AwgConfigParser::Parse(GetParam().text, GetParam().preferred, kNow).name,
            GetParam().expected);
}

// The comment may start with "#" or ";", use ":" or "=", be in English or Russian and in any
// letter case, and stand before the sections or inside a peer. The first one wins. "Names" and
// "nickname" show that the whole key has to match, so those files fall back to the endpoint. "
// Mine  " is trimmed before it is used.
INSTANTIATE_TEST_SUITE_P(
    Sources, AwgConfigName,
    ::testing::Values(
        NameCase{"CommentWithColon", "# Name: Office VPN \n" + Conf(), "", "Office VPN"},
        NameCase{"SemicolonCyrillicWithEquals", "; название = Дом\n" + Conf(), "", "Дом"},
        NameCase{"CyrillicInCapitals", "#НАЗВАНИЕ:Дача\n" + Conf(), "", "Дача"},
        NameCase{"SecondCommentIgnored", "# name: First\n" + Conf() + "# name: Second\n", "",
                 "First"},
        NameCase{"CommentInsidePeer", Conf("", "# Name: Late\n"), "", "Late"},
        NameCase{"CallerWins", "# Name: Office\n" + Conf(), "  Mine  ", "Mine"},
        NameCase{"BlankCallerNameFallsBack", "# Name: Office\n" + Conf(), "   ", "Office"},
        NameCase{"OtherCommentsDoNotName", "# Names: x\n# nickname: y\n" + Conf(), "",
                 "vpn.example.net:51820"},
        NameCase{"EndpointAsWritten", Conf(), "", "vpn.example.net:51820"}),
    [](const auto& info) { return info.param.name; });

// `interface_lines` goes into an otherwise plain WireGuard file, so the protocol depends on these
// lines alone.
struct ProtocolCase {
  const char* name;
  std::string interface_lines;
  std::string expected;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class AwgConfigProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(AwgConfigProtocol, FollowsTheObfuscationKeys) {
  EXPECT_EQ(AwgConfigParser::Parse(Conf(GetParam().interface_lines), "", kNow).protocol,
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, AwgConfigProtocol,
                         ::testing::Values(ProtocolCase{"None", "", "wg"},
                                           ProtocolCase{"JcAlone", "Jc = 3", "awg"},
                                           ProtocolCase{"JcAndS3", "Jc = 3\nS3 = 10", "awg2"},
                                           ProtocolCase{"EmptyJcAddsNothing", "Jc =", "wg"},
                                           ProtocolCase{"H4Range", "H4 = 100-200", "awg"},
                                           ProtocolCase{"I5Alone", "I5 = <r 2>", "awg2"},
                                           ProtocolCase{"S4Alone", "s4 = 1", "awg2"}),
                         [](const auto& info) { return info.param.name; });

TEST(AwgConfigParser, ValuesAndListsAreReadAsTheirRulesSay) {
  // Two peers allowing the same prefix give two lines but one route.
  AwgClientProfile p = AwgConfigParser::Parse(
      Conf("Address = fd00::2/128\nDNS = dns.example.net\nMTU = lots",
           std::string("[Peer]\nPublicKey=") + kKey3 + "\nAllowedIPs=0.0.0.0/0\nEndpoint=b:2\n"),
      "", kNow);
  // Conf's own address comes first, then the added line: repeated Address keys are collected, not
  // replaced.
  EXPECT_THAT(p.addresses, ElementsAre("10.8.0.2/32", "fd00::2/128"));
  EXPECT_THAT(p.dns_servers, IsEmpty());
  // "lots" is not a number, so the default applies and no range error is thrown.
  EXPECT_EQ(p.mtu, 1280);
  EXPECT_EQ(Payload(p)["routes"], Json::parse(R"(["0.0.0.0/0"])"));
  EXPECT_EQ(p.endpoint, "vpn.example.net:51820");
  const std::string settings = Settings(p);
  // Searching for the allowed_ip line together with the endpoint line after it shows that each
  // peer keeps its own copy of the shared prefix.
  EXPECT_NE(settings.find("allowed_ip=0.0.0.0/0\nendpoint=vpn.example.net:51820\n"),
            std::string::npos);
  EXPECT_NE(settings.find("allowed_ip=0.0.0.0/0\nendpoint=b:2\n"), std::string::npos);

  // Key names in any case; keys of other sections ignored; a keep-alive of "+7" is 7.
  p = AwgConfigParser::Parse(
      std::string("[INTERFACE]\nPRIVATEKEY=") + kKey1 +
          "\naddress=10.0.0.2/32\n[Options]\nMTU=9000\n[peer]\npublickey=" + kKey2 +
          "\nallowedips=10.0.0.0/8\nendpoint=h:1\n"
          "persistentkeepalive=+7\nnot a key line\n=orphan\n",
      "", kNow);
  // Had the 9000 in [Options] been taken for the interface's MTU, Parse would have thrown. The
  // lines "not a key line" and "=orphan" do not stop the parse either.
  EXPECT_EQ(p.mtu, 1280);
  EXPECT_NE(Settings(p).find("persistent_keepalive_interval=7\n"), std::string::npos);
  EXPECT_EQ(Payload(p)["routes"], Json::parse(R"(["10.0.0.0/8"])"));
}

// The leading spaces of the first input are trimmed before the "{" test, so it still takes the
// JSON route.
TEST(AwgConfigParser, JsonProfileKeepsItsSettingsAndFillsDefaults) {
  AwgClientProfile p = AwgConfigParser::Parse(
      R"(  {"settings": " private_key=00\nendpoint= 198.51.100.7:51820 ", "addresses": ["10.0.0.2/32"]})",
      "", kNow);
  // Only the ends of the settings text are trimmed, with one newline added. The space after
  // "endpoint=" therefore stays in the payload, while the profile's endpoint and name below are
  // trimmed. The missing routes, DNS servers and MTU appear as their defaults.
  EXPECT_EQ(p.settings_payload,
            R"({"settings":"private_key=00\nendpoint= 198.51.100.7:51820\n",)"
            R"("addresses":["10.0.0.2/32"],"routes":["0.0.0.0/0"],"dnsServers":[],"mtu":1280})");
  EXPECT_EQ(p.name, "198.51.100.7:51820");
  EXPECT_EQ(p.endpoint, "198.51.100.7:51820");
  EXPECT_EQ(p.protocol, "wg");
  EXPECT_EQ(p.mtu, 1280);
  EXPECT_EQ(p.id, "profile-1714557600123456");

  // Nothing in this form is range-checked; the protocol follows the settings' keys.
  p = AwgConfigParser::Parse(
      R"({"settings": "JC=3\nendpoint=h:1", "addresses": ["x"], "routes": ["a", ""],)"
      R"( "dnsServers": ["dns.example", 7], "mtu": "9000"})",
      " Named ", kNow);
  EXPECT_EQ(p.name, "Named");
  // "JC=" is recognised in capitals, although the endpoint line is accepted only in lower case.
  EXPECT_EQ(p.protocol, "awg");
  // The INI route would refuse 9000. Here it is kept, and it is read from a JSON string.
  EXPECT_EQ(p.mtu, 9000);
  // The number 7 becomes the text "7", and the host name stays, since the JSON route does not
  // filter DNS servers by IsIpAddress.
  EXPECT_THAT(p.dns_servers, ElementsAre("dns.example", "7"));
  // The empty entry is dropped. The default route is not added, because one entry remains.
  EXPECT_EQ(Payload(p)["routes"], Json::parse(R"(["a"])"));
  // S3 stands after the endpoint line, so the protocol search has to go through all the lines and
  // not stop where the endpoint was found.
  EXPECT_EQ(
      AwgConfigParser::Parse(R"({"settings": "endpoint=h:1\nS3=5", "addresses": ["x"]})", "", kNow)
          .protocol,
      "awg2");
}

TEST(AwgConfigParser, AddressChecks) {
  struct Case {
    const char* value;
    bool ip;
  };
  for (const Case& c : std::vector<Case>{{"10.0.0.1", true},
                                         {" 255.255.255.255 ", true},
                                         {"fd00::1", true},
                                         {"::", true},
                                         {"10.0.0", false},
                                         {"10.0.0.1.2", false},
                                         {"10.0..1", false},
                                         {"host.example", false},
                                         {"fd00::g", false},
                                         {"::ffff:10.0.0.1", false},
                                         {"", false}}) {
    // The value is added to the message because the cases share one test and have no names.
    EXPECT_EQ(AwgConfigParser::IsIpAddress(c.value), c.ip) << c.value;
  }
  // The longest IPv6 prefix and the shortest IPv4 one both lie inside the accepted range.
  EXPECT_NO_THROW(AwgConfigParser::ValidateCidr("fd00::/128", "Address"));
  EXPECT_NO_THROW(AwgConfigParser::ValidateCidr("0.0.0.0/0", "Address"));
  // Spaces around a key are trimmed before the comparison with its re-encoded form, so they do not
  // make it invalid.
  EXPECT_EQ(AwgConfigParser::KeyToHex("  " + std::string(kKey3) + " ", "K"), kHex3);
  // The blank piece between commas, the empty value and the piece after the final comma all
  // disappear, and the order across values is kept.
  EXPECT_THAT(AwgConfigParser::SplitValues({" a, ,b", "", "c,"}), ElementsAre("a", "b", "c"));
}

}  // namespace
}  // namespace lumitrove::app
