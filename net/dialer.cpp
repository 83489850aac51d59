/*
 * Opens a non-blocking socket, passes it through the caller's control hook and connects it,
 * waiting for a TCP handshake under a deadline. The hook runs between socket() and connect(), so
 * an interface binding is in place before the kernel picks a route or sends a SYN. A UniqueFd owns
 * the descriptor from the start, so an early error return closes it. QuoteText prepares outside
 * text for error messages, here and in Physical::Control.
 */
#include "net/dialer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/text.h"
#include "base/wait.h"

namespace lumitrove::net {

DialOptions PhysicalDialOptions(const Physical& physical) {
  DialOptions options;
  // The record is captured by value, so the options stay usable after the caller's Physical is
  // gone.
  options.control = [physical](std::string_view network, int fd) {
    return physical.Control(network, fd);
  };
  return options;
}

base::Result<base::UniqueFd> Dial(const base::Context& ctx, std::string_view network,
                                  const ip::IpAddress& address, std::uint16_t port,
                                  const DialOptions& options) {
  const bool tcp = network == "tcp";
  if (!tcp && network != "udp") return base::Error("unsupported network " + QuoteText(network));
  if (ctx.Done()) return ctx.Err();
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  base::UniqueFd fd(
      socket(family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return base::Error::FromErrno("socket", errno);
  if (options.control) {
    std::string full(network);
    // "tcp" with an IPv6 address becomes "tcp6", which tells the hook the family that the address
    // decided.
    full += address.is_v4() ? '4' : '6';
    if (base::Status s = options.control(full, fd.get()); !s.ok()) return std::move(s).error();
  }
  if (tcp && options.keep_alive.count() > 0) {
    int on = 1;
    // One value sets both timers: 30 means a first probe after 30 idle seconds and further probes
    // 30 seconds apart.
    int seconds = static_cast<int>(options.keep_alive.count());
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
  }

  sockaddr_storage storage;
  socklen_t length = address.ToSockaddr(port, &storage);
  // Appended piece by piece: g++ 12 at -O3 misreads the temporaries of "[" + text + "]" as an
  // overlapping copy (-Wrestrict).
  std::string target;
  if (address.is_v6()) {
    target.append("[").append(address.ToString()).append("]");
  } else {
    target.append(address.ToString());
  }
  target.append(":").append(std::to_string(port));
  // A UDP connect only records the peer and ends here; a TCP one normally reports EINPROGRESS and
  // goes on below.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
  if (errno != EINPROGRESS) return base::Error::FromErrno("dial " + target, errno);

  base::Context connecting = ctx.WithTimeout(options.connect_timeout);
  if (base::Status s = base::WaitWritable(fd.get(), connecting); !s.ok()) {
    // The caller's context is asked first, so its own cancellation comes back as that error and
    // not as a connect time-out.
    if (ctx.Done()) return ctx.Err();
    return base::Error("dial " + target + ": connect timed out");
  }
  int error = 0;
  socklen_t error_length = sizeof(error);
  // Writable only means that the attempt has ended, a refused one included. SO_ERROR holds the
  // outcome, 0 for success.
  getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length);
  if (error != 0) return base::Error::FromErrno("dial " + target, error);
  return fd;
}

namespace {

// Controls, Unicode's format characters (Cf) and the line and paragraph separators.
bool MustEscape(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kFormat[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
      {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
      {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
      {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const Range& r : kFormat) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::optional<base::Utf8Char> decoded = base::DecodeUtf8(text);
    // The longest escape is a backslash, U and eight digits, 10 characters and a NUL, so 12 bytes
    // are enough.
    char escaped[12];
    if (!decoded) {
      // Only one byte is consumed, and decoding starts again at the next. The unsigned cast keeps
      // 0xff from being sign-extended to ffffffff.
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(text[0]));
      out += escaped;
      text.remove_prefix(1);
      continue;
    }
    const auto [c, length] = *decoded;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x80 && MustEscape(c)) {
          std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned>(c));
          out += escaped;
        } else if (MustEscape(c)) {
          std::snprintf(escaped, sizeof(escaped), c > 0xffff ? "\\U%08x" : "\\u%04x",
                        static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += text.substr(0, length);
        }
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

}  // namespace lumitrove::net
