#pragma once

// A DNS question on its way down a list of servers, as both exchanges keep it (the one asking the
// physical network's servers and the one asking the tunnel's): when a server fails or stays
// silent the next one is asked, until the question's own time is up.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "base/result.h"
#include "net/dns_message.h"

namespace lumitrove::engine {

// The query and the server's answer byte for byte, or the last server's failure.
using DnsDone =
    std::function<void(const net::DnsMessage& query, base::Result<net::DnsMessage> answer)>;

struct DnsQuestion {
  using Clock = std::chrono::steady_clock;

  // A question about to ask the first server, with `overall` to get an answer from any.
  static DnsQuestion First(net::DnsMessage query, net::DnsSummary summary, DnsDone done,
                           Clock::duration overall) {
    return {std::move(query),       std::move(summary), std::move(done), 0,
            Clock::now() + overall, std::nullopt};
  }

  // A server failed already and the question's time is up: no further server is asked.
  bool TimeUp() const { return last && Clock::now() >= give_up; }

  // Settles the question with the last server's failure ("DNS server unavailable" when none
  // was asked).
  void Fail() && {
    if (!last) last = base::Error("DNS server unavailable");
    done(query, *std::move(last));
  }

  net::DnsMessage query;
  net::DnsSummary summary;
  DnsDone done;
  std::size_t server = 0;  // index of the server being asked
  Clock::time_point give_up;
  std::optional<base::Error> last;  // the previous server's failure
};

}  // namespace lumitrove::engine
