// Queries from local programs and answers from DNS servers are outside input: reading them, and
// building a reply to a query, must never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>

#include "net/dns_exchange.h"
#include "net/dns_message.h"

using lumitrove::net::DnsMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DnsMessage message(data, data + size);
  for (bool ipv6 : {false, true}) (void)lumitrove::net::ReadAddressAnswer(message, ipv6);
  (void)lumitrove::net::IsTruncated(message);
  // The first half as a query, the rest as its answer.
  DnsMessage query(data, data + size / 2);
  DnsMessage answer(data + size / 2, data + size);
  (void)lumitrove::net::AnswersQuery(query, answer);
  (void)lumitrove::net::AnswersQuery(message, message);
  (void)lumitrove::net::SummarizeDns(message);
  (void)lumitrove::net::DnsFailure(message);
  (void)lumitrove::net::DnsReply({{lumitrove::ip::IpAddress::V4(0xc6120001), 30}},
                                 lumitrove::net::kRcodeNoError, message);
  return 0;
}
