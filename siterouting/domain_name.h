#pragma once

// The pieces every normalisation of a domain name is built from. The engine's NormalizeDomain and
// the broker's check of what the user types share them and differ only in their input rules,
// their limits and their error texts, so both give the same ASCII form for the same name.

#include <optional>
#include <string>
#include <string_view>

namespace lumitrove::siterouting {

// The text without Unicode white space (the White_Space property) at either end. Invalid UTF-8
// is left as it stands.
std::string_view TrimUnicodeSpace(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (U+0130 becomes i with a combining dot above, a final
// capital sigma becomes the final small sigma); nullopt for invalid UTF-8.
std::optional<std::string> UnicodeLower(std::string_view text);

struct IdnaOptions {
  // The DNS length verification of UTS #46: every label 1 to 63 bytes, the name at most 253.
  bool verify_dns_length = false;
};

// UTS #46 ToASCII with the lookup settings: non-transitional processing, the STD3 ASCII rules,
// the hyphen checks, the joiner checks and the bidi rule. nullopt when processing records an
// error. Empty labels pass unless the DNS length is verified.
std::optional<std::string> IdnaToAscii(std::string_view text, const IdnaOptions& options = {});

// UTS #46 ToUnicode of a lower-case ASCII name with the same settings: every xn-- label
// decoded. nullopt when a label does not decode to a valid label that converts back to it.
std::optional<std::string> IdnaToUnicode(std::string_view ascii);

// The checks on an ASCII name that follow IDNA processing, in the order they run; the first
// one that fails is the answer.
enum class AsciiNameFault {
  kNone,
  kTooLong,       // more than 253 bytes
  kIpAddress,     // parses as an IPv4 or IPv6 address
  kTooFewLabels,  // fewer than two labels
  kBadLabel,      // a label empty, over 63 bytes, with a hyphen at an end, or not a-z 0-9 -
};
AsciiNameFault CheckAsciiName(std::string_view ascii);

}  // namespace lumitrove::siterouting
