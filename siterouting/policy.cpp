/*
 * Brings domain text to one canonical ASCII form and decides by it which names match a policy.
 * NewPolicy applies NormalizeDomain to the configured domains and Direct applies it to the name
 * asked about, so matching is plain byte comparison. The journal code relies on the same form: a
 * change to the result can make journals with stored names fail to open.
 */
#include "siterouting/policy.h"

#include <algorithm>
#include <array>

#include "siterouting/domain_name.h"

namespace lumitrove::siterouting {
namespace {

constexpr std::size_t kMaxInput = 1024;
// The ASCII form of .рф is .xn--p1ai.
constexpr std::array<std::string_view, 3> kRussianZones = {".ru", ".xn--p1ai", ".su"};

bool HasForbiddenCharacter(std::string_view text) {
  // The length is given because the set contains a NUL, where a view made from the pointer alone
  // would end.
  return text.find_first_of(std::string_view("/\\:@?#*\0 \t\r\n", 13)) != std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The name equals the domain or lies below it; a bare suffix match (badexample.com) does not count.
bool IsAtOrBelow(std::string_view name, std::string_view domain) {
  if (name.size() == domain.size()) return name == domain;
  // For a.example.com and example.com the sizes are 13 and 11, so the byte at index 1 must be the
  // dot.
  return name.size() > domain.size() && EndsWith(name, domain) &&
         name[name.size() - domain.size() - 1] == '.';
}

}  // namespace

base::Result<std::string> NormalizeDomain(std::string_view text) {
  const base::Error invalid("invalid domain");
  std::string_view trimmed = TrimUnicodeSpace(text);
  // One final dot is dropped, so example.com. and example.com give the same name.
  if (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  if (trimmed.empty() || trimmed.size() > kMaxInput || HasForbiddenCharacter(trimmed)) {
    return invalid;
  }
  std::optional<std::string> lower = UnicodeLower(trimmed);
  if (!lower) return invalid;
  std::optional<std::string> ascii = IdnaToAscii(*lower);
  if (!ascii) return invalid;
  switch (CheckAsciiName(*ascii)) {
    case AsciiNameFault::kNone:
      return *std::move(ascii);
    case AsciiNameFault::kIpAddress:
      return base::Error("IP addresses are not domains");
    case AsciiNameFault::kTooFewLabels:
      return base::Error("domain requires a public suffix");
    case AsciiNameFault::kTooLong:
    case AsciiNameFault::kBadLabel:
      break;
  }
  return invalid;
}

base::Result<Policy> NewPolicy(bool russian, const std::vector<std::string>& domains) {
  if (domains.size() > kMaxPolicyDomains) return base::Error("too many domains");
  std::vector<std::string> normalized;
  normalized.reserve(domains.size());
  for (const std::string& entry : domains) {
    base::Result<std::string> name = NormalizeDomain(entry);
    if (!name.ok()) return std::move(name).error();
    // Compared after normalizing, so Example.com and example.com. leave one entry, while the limit
    // above counts both.
    if (std::find(normalized.begin(), normalized.end(), *name) == normalized.end()) {
      normalized.push_back(*std::move(name));
    }
  }
  return Policy(russian, std::move(normalized));
}

bool Policy::Direct(std::string_view name) const {
  if (!russian_ && domains_.empty()) return false;
  base::Result<std::string> normalized = NormalizeDomain(name);
  // Text that is no domain counts as not direct, and the reason is not passed on.
  if (!normalized.ok()) return false;
  if (russian_) {
    for (std::string_view zone : kRussianZones) {
      // The zone's leading dot forces a label boundary: example.ru matches, example.guru doesn't.
      if (EndsWith(*normalized, zone)) return true;
    }
  }
  for (const std::string& domain : domains_) {
    if (IsAtOrBelow(*normalized, domain)) return true;
  }
  return false;
}

}  // namespace lumitrove::siterouting
