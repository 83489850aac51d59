/*
 * Trims, lowers and converts text byte by byte, with explicit ASCII ranges and bit arithmetic
 * instead of locale-dependent calls. The hexadecimal functions build on the digit helpers of the
 * header.
 */
#include "base/text.h"

namespace lumitrove::base {

std::string_view TrimAscii(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  // A byte outside the set exists, so the second search cannot fail. For " ab " first is 1 and the
  // last is 2, which gives length 2.
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string HexEncode(std::span<const unsigned char> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    hex.push_back(HexDigitChar(b >> 4));
    // HexDigitChar masks off the high bits itself: 0xab gives 'a', then 'b'.
    hex.push_back(HexDigitChar(b));
  }
  return hex;
}

std::string HexEncode(std::string_view bytes) {
  return HexEncode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    // Checked before the digits are joined, because a -1 would turn into a plausible byte. An
    // empty input skips the loop and gives an empty string, not nullopt.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

// The lead byte marks the length and holds the top bits; each following byte holds six more.
// U+0416 gives 0xc0 | 0x10 and 0x80 | 0x16, that is d0 96. Surrogates and values past U+10FFFF are
// not rejected here.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | code_point >> 6));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | code_point >> 12));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | code_point >> 18));
    out.push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
}

}  // namespace lumitrove::base
