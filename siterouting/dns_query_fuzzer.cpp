#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "siterouting/dns_proxy.h"

// The input is a query, optionally followed by 0xff 0x00 and the bytes the upstream answers
// with. Whatever they hold, the handler answers, relays or fails without harm, and a failure's
// SERVFAIL is built from the query alone.
namespace {

using namespace lumitrove;
using namespace lumitrove::siterouting;

DnsMessage& UpstreamAnswer() {
  static DnsMessage answer;
  return answer;
}

// The journal lives in a directory of its own, removed when the fuzzer exits.
std::string& JournalDir() {
  static std::string dir;
  return dir;
}

const DNSProxy& Proxy() {
  static const DNSProxy kProxy = [] {
    char dir[] = "/tmp/dnsfuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) __builtin_trap();
    JournalDir() = dir;
    std::atexit([] { std::filesystem::remove_all(JournalDir()); });
    DNSProxy p;
    p.policy = *NewPolicy(true, {"example.com", "xn--e1afmkfd.xn--p1ai"});
    p.mapping = *OpenMapping(JournalDir() + "/site-map-v2.jsonl");
    DNSExchange answer = [](const base::Context&, const DnsMessage&,
                            bool) -> base::Result<DnsMessage> {
      if (UpstreamAnswer().empty()) return base::Error("no upstream answer");
      return UpstreamAnswer();
    };
    p.physical = answer;
    p.tunnel = answer;
    p.tunnel_ipv4_only = true;
    return p;
  }();
  return kProxy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DNSProxy& proxy = Proxy();

  const std::uint8_t marker[2] = {0xff, 0x00};
  const std::uint8_t* split = static_cast<const std::uint8_t*>(memmem(data, size, marker, 2));
  const std::size_t query_size = split ? static_cast<std::size_t>(split - data) : size;
  DnsMessage query(data, data + query_size);
  UpstreamAnswer() = split ? DnsMessage(split + 2, data + size) : DnsMessage();

  for (bool tcp : {false, true}) {
    base::Result<DnsMessage> answer = proxy.Handle(base::Context(), query, tcp);
    if (!answer.ok()) (void)net::DnsFailure(query);
  }
  return 0;
}
