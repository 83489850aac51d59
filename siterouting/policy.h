#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumitrove::siterouting {

// The canonical ASCII form in which every domain name is compared: white space trimmed, one
// final dot dropped, lower-cased, converted by IDNA, at most 253 bytes, at least two labels of
// a-z, 0-9 and inner hyphens. Errors: "invalid domain", "IP addresses are not domains",
// "domain requires a public suffix".
base::Result<std::string> NormalizeDomain(std::string_view text);

inline constexpr std::size_t kMaxPolicyDomains = 256;

// Which names go directly out of the physical network: the listed domains with all their
// subdomains and, when `russian` is set, every name under .ru, .рф and .su. Immutable, so any
// number of tasks may share one. A default-constructed policy is the missing policy: nothing is
// direct.
class Policy {
 public:
  Policy() = default;

  // True when the name, once normalised, lies under a direct zone or a listed domain. A name that
  // does not normalise is never direct.
  bool Direct(std::string_view name) const;

  bool russian() const { return russian_; }
  // Normalised, without duplicates, in the order first given.
  const std::vector<std::string>& domains() const { return domains_; }

 private:
  friend base::Result<Policy> NewPolicy(bool russian, const std::vector<std::string>& domains);
  Policy(bool russian, std::vector<std::string> domains)
      : russian_(russian), domains_(std::move(domains)) {}

  bool russian_ = false;
  std::vector<std::string> domains_;
};

// Fails with "too many domains" for more than 256 entries (counted as given) and with the error
// of the first entry that does not normalise.
base::Result<Policy> NewPolicy(bool russian, const std::vector<std::string>& domains);

}  // namespace lumitrove::siterouting
