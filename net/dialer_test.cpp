/*
 * Tests binding, dialing and quoting with real sockets on the loopback interface, so no outside
 * host is needed. The Control cases work on bare sockets and read the bound device back from the
 * kernel. The Dial cases go from a hook that refuses, through a live listener, to a closed port
 * and a canceled context. QuoteText is checked against a table of texts and their exact quoted
 * forms.
 */
#include "net/dialer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/physical.h"

namespace lumitrove::net {
namespace {

Physical Record(const std::string& name, bool v4, bool v6) {
  Physical p;
  p.name = name;
  p.has_v4 = v4;
  p.has_v6 = v6;
  return p;
}

std::string BoundDevice(int fd) {
  // The zeroed buffer makes an unbound socket, for which the kernel reports length 0, read as "".
  char name[32] = {};
  socklen_t length = sizeof(name);
  getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length);
  return name;
}

TEST(ControlTest, ChecksTheFamilyThenBinds) {
  struct Case {
    Physical record;
    const char* network;
    const char* error;  // nullptr: bound to the record's interface
  };
  // The rows follow the order of the checks: the record without a name has IPv4, so it gets past
  // the family check, and "unix" fails although both families are present.
  const Case cases[] = {
      {Record("lo", true, false), "tcp4", nullptr},
      {Record("lo", true, false), "tcp6", "physical IPv6 unavailable for tcp6"},
      {Record("lo", false, true), "udp4", "physical IPv4 unavailable for udp4"},
      {Record("lo", false, true), "udp6", nullptr},
      {Record("lo", false, true), "ip", nullptr},
      {Record("lo", false, false), "tcp", "no physical address family for tcp"},
      {Record("lo", true, true), "unix", "unsupported network \"unix\""},
      {Record("lo", true, true), "", "unsupported network \"\""},
      {Record("lo", true, true), "tc\"p\n", "unsupported network \"tc\\\"p\\n\""},
      {Record("", true, false), "tcp4", "physical interface unknown"},
      {Record("nosuchlink0", true, false), "tcp4",
       "physical socket binding failed: No such device"},
  };
  for (const Case& c : cases) {
    // An IPv4 TCP socket serves even the "udp6" row, because Control judges the family by the
    // network text and not by the descriptor.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    base::Status s = c.record.Control(c.network, fd);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.network << ": " << s.error().text();
      EXPECT_EQ(BoundDevice(fd), c.record.name);
    } else {
      ASSERT_FALSE(s.ok()) << c.network;
      EXPECT_EQ(s.error().text(), c.error);
      // A refusal must leave no binding behind, also when setsockopt itself fails on an unknown
      // interface.
      EXPECT_EQ(BoundDevice(fd), "");
    }
    close(fd);
  }
  // The gateway alone also gives the family.
  Physical gateway_only;
  // Only the name and the IPv6 gateway are set; the has_v6 flag is left at its default.
  gateway_only.name = "lo";
  gateway_only.gateway6 = "fe80::1";
  EXPECT_TRUE(gateway_only.Control("udp6", socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)).ok());
}

TEST(DialTest, ControlRunsBeforeAnyPacketIsSent) {
  Physical v4_only = Record("lo", true, false);
  // The address is IPv6 and the record has only IPv4, so the hook receives "tcp6" and refuses. The
  // error carries no "dial" prefix, which shows that it came from the hook and not from connect.
  auto conn =
      Dial(base::Context(), "tcp", *ip::IpAddress::Parse("::1"), 9, PhysicalDialOptions(v4_only));
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "physical IPv6 unavailable for tcp6");
}

TEST(DialTest, ConnectsBoundAndReportsRefusal) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The kernel completes the handshake from the backlog, so the test needs no accept call.
  listen(listener, 1);
  socklen_t length = sizeof(addr);
  // The port was left at 0 for the kernel to choose a free one; this reads back which it took.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::uint16_t port = ntohs(addr.sin_port);

  auto conn = Dial(base::Context(), "tcp", *ip::IpAddress::Parse("127.0.0.1"), port,
                   PhysicalDialOptions(Record("lo", true, false)));
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_EQ(BoundDevice(conn->get()), "lo");
  // With the listener gone, the same port now refuses connections, which the next dial relies on.
  close(listener);

  auto refused =
      Dial(base::Context(), "tcp", *ip::IpAddress::Parse("127.0.0.1"), port, DialOptions{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "dial 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  base::Context ended = base::Context().WithCancel();
  // Canceled before the call, so Dial returns at its first context check, before it opens a
  // socket.
  ended.Cancel();
  auto canceled = Dial(ended, "tcp", *ip::IpAddress::Parse("127.0.0.1"), port, DialOptions{});
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().Is(base::Error::Kind::kCanceled));
}

TEST(QuoteTextTest, EscapesEverythingThatCouldBreakOrDisguiseALogLine) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The text with an embedded NUL needs its length spelled out, since a plain literal would end at
  // the NUL: 3 letters, the NUL, 3 letters and DEL make 8. The malformed UTF-8 rows expect one \x
  // escape for each byte, never a decoded character.
  const Case cases[] = {
      {"eth0", "\"eth0\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
      {std::string("nul\0del\x7f", 8), "\"nul\\x00del\\x7f\""},
      {"профиль 🙂", "\"профиль 🙂\""},  // letters and symbols stay
      {"\xc2\x85next", "\"\\u0085next\""},                 // C1 next-line control
      {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},        // line and paragraph separators
      {"\u202eevil\u202c", "\"\\u202eevil\\u202c\""},      // bidirectional override
      {"\u2066x\u2069", "\"\\u2066x\\u2069\""},            // bidirectional isolates
      {"zero\u200bwidth\ufeff", "\"zero\\u200bwidth\\ufeff\""},
      {"soft\u00adhyphen", "\"soft\\u00adhyphen\""},
      {"tag\U000e0041", "\"tag\\U000e0041\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},                    // not UTF-8 at all
      {"\xc3", "\"\\xc3\""},                             // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong "/"
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // a surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace lumitrove::net
