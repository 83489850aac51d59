#pragma once

// One DNS query and its answer over a connection the caller dials: the primitive under the stub
// resolver and the DNS proxy's upstream. An answer is taken only when it is a response carrying
// the query's ID and opcode and, byte for byte, the query's question (name in the case it was
// sent, type and class), and is signed only when the query was, as the library's one reading of
// DNS messages finds it (dns_wire.h). Over UDP other datagrams are passed over as possible
// spoofs, however many a server sends; over TCP they fail the exchange. A truncated UDP answer is
// asked again over TCP.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace lumitrove::net {

using DnsMessage = std::vector<std::uint8_t>;

// Opens one fresh connection to a DNS server; network is "udp" or "tcp".
using DnsDial =
    std::function<base::Result<base::UniqueFd>(const base::Context& ctx, std::string_view network)>;

// Sends the query over a connected socket (network "udp" or "tcp") and waits, until ctx ends,
// for its answer. The socket may be blocking or not.
base::Result<DnsMessage> ExchangeOnConnection(const base::Context& ctx, int fd,
                                              std::string_view network, const DnsMessage& query);

// Asks over a UDP connection from dial; when the answer is truncated, asks again over a TCP
// connection from dial and returns that answer.
base::Result<DnsMessage> Exchange(const base::Context& ctx, const DnsMessage& query,
                                  const DnsDial& dial);

// True when answer is a response to query, as above. Both are outside input; a message that does
// not parse answers nothing.
bool AnswersQuery(const DnsMessage& query, const DnsMessage& answer);

// True when the message's header has the truncation bit; false for a message shorter than one.
bool IsTruncated(const DnsMessage& message);

}  // namespace lumitrove::net
