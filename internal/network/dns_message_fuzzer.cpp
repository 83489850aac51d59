// Answers from DNS servers are outside input: reading them must never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>

#include "internal/network/dns_exchange.h"
#include "internal/network/dns_message.h"

using lumitrove::network::DnsMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DnsMessage message(data, data + size);
  for (bool ipv6 : {false, true}) (void)lumitrove::network::ReadAddressAnswer(message, ipv6);
  (void)lumitrove::network::IsTruncated(message);
  // The first half as a query, the rest as its answer.
  DnsMessage query(data, data + size / 2);
  DnsMessage answer(data + size / 2, data + size);
  (void)lumitrove::network::AnswersQuery(query, answer);
  (void)lumitrove::network::AnswersQuery(message, message);
  return 0;
}
