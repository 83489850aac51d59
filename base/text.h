#pragma once

// Small pure functions over bytes and ASCII text that every layer needs: trimming, ASCII case,
// hexadecimal digits and UTF-8 sequences. Nothing here depends on the locale.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumitrove::base {

// The bytes isspace() takes in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// text without the bytes of `set` at either end.
std::string_view TrimAscii(std::string_view text, std::string_view set = kAsciiSpace);

// text with A-Z lowered; every other byte, UTF-8 included, as it is.
std::string AsciiLower(std::string_view text);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lower-case digit of the low four bits of nibble.
constexpr char HexDigitChar(unsigned nibble) { return "0123456789abcdef"[nibble & 0xf]; }

// Two lower-case digits per byte.
std::string HexEncode(std::span<const unsigned char> bytes);
std::string HexEncode(std::string_view bytes);

// The bytes of an even number of hexadecimal digits of either case; nullopt for anything else.
std::optional<std::string> HexDecode(std::string_view hex);

struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // in bytes, 1 to 4
};

// The well-formed UTF-8 sequence at text[pos]: nullopt at the end of text, for a byte that does
// not start a sequence, a truncated sequence, an overlong form, a surrogate or a value past
// U+10FFFF. Inline: the JSON writer calls it for every byte outside printable ASCII.
inline std::optional<Utf8Char> DecodeUtf8(std::string_view text, std::size_t pos = 0) {
  if (pos >= text.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Char{lead, 1};
  std::size_t length;
  char32_t code_point;
  // The second byte's range excludes the overlong forms, the surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  if (byte(1) < low || byte(1) > high) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if (i > 1 && (byte(i) < 0x80 || byte(i) > 0xbf)) return std::nullopt;
    code_point = code_point << 6 | (byte(i) & 0x3f);
  }
  return Utf8Char{code_point, length};
}

// Appends code_point as UTF-8; the caller passes a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace lumitrove::base
