#pragma once

// Synthetic addresses handed out for direct domains, and the journal that keeps every assignment
// for the life of the file. An address once given to a domain is never given to another, across
// engine restarts and reconnections.
//
// The journal (site-map-v2.jsonl) is the header line {"version":2} followed by one line
// {"i":n,"domain":"...","crc":c} per index n = 1, 2, ..., with c the CRC-32 (IEEE) of n as four
// big-endian bytes followed by the domain. It is only ever appended to, one write and one flush to
// disk per record.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"
#include "net/synthetic.h"
#include "siterouting/journal_format.h"

namespace lumitrove::siterouting {

class Mapping {
 public:
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // The domain's synthetic addresses, assigning the next index (and journalling it) when the
  // domain has none. Errors: NormalizeDomain's, "mapping capacity reached", and
  // "persist mapping: ..." when the journal cannot take the record; after one failed append every
  // new domain fails with "persist mapping: mapping persistence previously failed", while domains
  // that have an index go on working.
  base::Result<net::FakeAddressPair> Allocate(std::string_view domain);

  // The domain a synthetic address stands for, if one has been assigned to it.
  std::optional<std::string> Domain(const ip::IpAddress& address) const;

  std::size_t size() const;

 private:
  friend base::Result<std::shared_ptr<Mapping>> OpenMapping(const std::string& path);
  Mapping(std::string path, std::vector<std::string> domains);

  base::Status AppendRecord(std::uint32_t index, const std::string& domain);

  mutable std::shared_mutex mu_;
  const std::string path_;
  std::vector<std::string> domains_;  // entry i-1 holds index i
  std::unordered_map<std::string, std::uint32_t> indexes_;
  bool failed_ = false;  // latched by a failed append
};

// Loads and validates the journal at an absolute path, or creates an empty one (mode 0600) when
// there is no file. Two kinds of damage that crashes leave behind are repaired: a final piece
// without its line feed (a torn append) is cut off and the file flushed, and a file that holds
// only the beginning of the header (a torn create) is written anew. Every other flaw fails and
// leaves the file untouched: "absolute mapping path required", "mapping file too large",
// "invalid mapping file", "mapping capacity exceeded", "invalid mapping journal",
// "invalid mapping entry".
base::Result<std::shared_ptr<Mapping>> OpenMapping(const std::string& path);

}  // namespace lumitrove::siterouting
