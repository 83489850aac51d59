#include "siterouting/domain_name.h"

#include <idn2.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <vector>

#include "base/text.h"
#include "ip/ip_address.h"

namespace lumitrove::siterouting {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;

// Decodes the code point at text[*pos] and advances *pos past it; kInvalid, with *pos where it
// was, for anything but a well-formed sequence.
char32_t DecodeUtf8(std::string_view text, std::size_t* pos) {
  const std::optional<base::Utf8Char> decoded = base::DecodeUtf8(text, *pos);
  if (!decoded) return kInvalid;
  *pos += decoded->length;
  return decoded->code_point;
}

bool IsUnicodeSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The case tables of the C.UTF-8 locale cover all of Unicode whatever the process's own locale
// is. Without that locale only ASCII is lowered here; IDNA mapping still lowers the rest.
locale_t UnicodeCaseLocale() {
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return kLocale;
}

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  locale_t locale = UnicodeCaseLocale();
  if (locale == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
}

bool IsCased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  locale_t locale = UnicodeCaseLocale();
  if (locale == static_cast<locale_t>(0)) return false;
  return iswlower_l(static_cast<wint_t>(cp), locale) || iswupper_l(static_cast<wint_t>(cp), locale);
}

// Case-ignorable characters as far as they can stand between the letters of a name: combining
// marks, format characters and the apostrophes, dots and modifier signs that do not break a word.
bool IsCaseIgnorable(char32_t cp) {
  return cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' || cp == 0xA8 ||
         cp == 0xAD || cp == 0xAF || cp == 0xB4 || cp == 0xB7 || cp == 0xB8 || cp == 0x374 ||
         cp == 0x375 || cp == 0x37A || cp == 0x384 || cp == 0x385 || cp == 0x387 ||
         (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x483 && cp <= 0x489) ||
         (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x200B && cp <= 0x200F) || cp == 0x2018 || cp == 0x2019 || cp == 0x2024 ||
         cp == 0x2027 || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xFE20 && cp <= 0xFE2F);
}

// The Final_Sigma condition: a cased letter before (past case-ignorables) and none after.
bool IsFinalSigma(const std::vector<char32_t>& cps, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && IsCaseIgnorable(cps[j - 1])) --j;
  if (j == 0 || !IsCased(cps[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < cps.size() && IsCaseIgnorable(cps[k])) ++k;
  return k == cps.size() || !IsCased(cps[k]);
}

bool StartsWithAcePrefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

template <typename F>
void ForEachLabel(std::string_view name, F&& f) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    if (!f(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) return;
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

// A name of ASCII letters, digits, hyphens and dots without any ACE label: UTS #46 maps it by
// lowering its letters and checks only the hyphen rules, so it needs no library call.
bool IsPlainLdh(std::string_view text) {
  for (char c : text) {
    bool ldh = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    if (!ldh) return false;
  }
  bool plain = true;
  ForEachLabel(text, [&](std::string_view label) {
    plain = !StartsWithAcePrefix(label);
    return plain;
  });
  return plain;
}

std::optional<std::string> PlainLdhToAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  bool hyphens_ok = true;
  ForEachLabel(out, [&](std::string_view label) {
    if (!label.empty() && (label.front() == '-' || label.back() == '-')) hyphens_ok = false;
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') hyphens_ok = false;
    return hyphens_ok;
  });
  if (!hyphens_ok) return std::nullopt;
  return out;
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

std::optional<std::string> Idn2ToAscii(const std::string& text, int flags) {
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(text.c_str(), &raw, flags);
  std::unique_ptr<char, Idn2Free> out(raw);
  if (rc != IDN2_OK || out == nullptr) return std::nullopt;
  return std::string(out.get());
}

// libidn2 with the STD3 rules silently drops an ASCII character that the rules disallow (an
// underscore, a fullwidth dollar sign mapped to "$") instead of failing. Without the STD3 rules it
// keeps them, so the two runs agree exactly when no such character was there.
std::optional<std::string> LibraryToAscii(std::string_view text) {
  std::string input(text);
  auto strict = Idn2ToAscii(input, IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
  if (!strict) return std::nullopt;
  auto lenient = Idn2ToAscii(input, IDN2_NONTRANSITIONAL);
  if (!lenient || *lenient != *strict) return std::nullopt;
  return strict;
}

bool DnsLengthOk(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  bool ok = true;
  ForEachLabel(name, [&](std::string_view label) {
    ok = !label.empty() && label.size() <= kMaxLabel;
    return ok;
  });
  return ok;
}

bool IsLdhLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    char32_t cp = DecodeUtf8(text, &next);
    if (cp == kInvalid || !IsUnicodeSpace(cp)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    char32_t cp = DecodeUtf8(text, &next);
    if (cp == kInvalid || next != end || !IsUnicodeSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> UnicodeLower(std::string_view text) {
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = DecodeUtf8(text, &pos);
    if (cp == kInvalid) return std::nullopt;
    cps.push_back(cp);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    if (cp == 0x130) {  // capital I with dot above: its full lower case is two code points
      out.push_back('i');
      base::AppendUtf8(out, 0x307);
    } else if (cp == 0x3A3) {
      base::AppendUtf8(out, IsFinalSigma(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      base::AppendUtf8(out, SimpleLower(cp));
    }
  }
  return out;
}

std::optional<std::string> IdnaToAscii(std::string_view text, const IdnaOptions& options) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> ascii =
      IsPlainLdh(text) ? PlainLdhToAscii(text) : LibraryToAscii(text);
  if (!ascii) return std::nullopt;
  if (options.verify_dns_length && !DnsLengthOk(*ascii)) return std::nullopt;
  return ascii;
}

std::optional<std::string> IdnaToUnicode(std::string_view ascii) {
  std::string out;
  bool ok = true;
  bool first = true;
  ForEachLabel(ascii, [&](std::string_view label) {
    if (!first) out.push_back('.');
    first = false;
    if (!StartsWithAcePrefix(label)) {
      out.append(label);
      return true;
    }
    char* raw = nullptr;
    int rc = idn2_to_unicode_8z8z(std::string(label).c_str(), &raw, IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, Idn2Free> decoded(raw);
    // The library decodes without validating the result (an undecodable label even comes back
    // as an empty text), so a label counts as decoded only when it converts back to itself.
    ok = rc == IDN2_OK && decoded != nullptr && LibraryToAscii(decoded.get()) == label;
    if (ok) out.append(decoded.get());
    return ok;
  });
  if (!ok) return std::nullopt;
  return out;
}

AsciiNameFault CheckAsciiName(std::string_view ascii) {
  if (ascii.size() > kMaxName) return AsciiNameFault::kTooLong;
  if (ip::IpAddress::Parse(ascii)) return AsciiNameFault::kIpAddress;
  if (ascii.find('.') == std::string_view::npos) return AsciiNameFault::kTooFewLabels;
  AsciiNameFault fault = AsciiNameFault::kNone;
  ForEachLabel(ascii, [&](std::string_view label) {
    if (!IsLdhLabel(label)) fault = AsciiNameFault::kBadLabel;
    return fault == AsciiNameFault::kNone;
  });
  return fault;
}

}  // namespace lumitrove::siterouting
