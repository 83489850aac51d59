#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "ip/ip_address.h"
#include "net/physical.h"

namespace lumitrove::net {

// Runs on every socket a dialer makes, after it is created and before it connects. network names
// the socket's kind with its family: "tcp4", "tcp6", "udp4", "udp6".
using SocketControl = std::function<base::Status(std::string_view network, int fd)>;

struct DialOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds keep_alive{30};  // TCP only
  SocketControl control;                // may be empty
};

// The options of every dialer that must leave through the physical interface: 10-second connect
// time-out, 30-second keep-alive and the record's Control.
DialOptions PhysicalDialOptions(const Physical& physical);

// A socket of network "tcp" or "udp" connected to address:port, non-blocking and close-on-exec.
// A TCP connect waits for the handshake, at most connect_timeout and never past ctx.
base::Result<base::UniqueFd> Dial(const base::Context& ctx, std::string_view network,
                                  const ip::IpAddress& address, std::uint16_t port,
                                  const DialOptions& options);

// "%q": the text in double quotes with backslash escapes for quotes, backslashes, every control
// and format character (C0, DEL, C1, the bidirectional controls, zero-width characters and the
// rest of Unicode's Cf), the line and paragraph separators, and each byte that is not part of
// valid UTF-8 (as \xNN). A text from outside cannot break a log line apart or make it read
// otherwise than it is.
std::string QuoteText(std::string_view text);

}  // namespace lumitrove::net
