/*
 * Turns configuration text into header ranges, numbers and signature templates, then uses them to
 * write signature datagrams, draw outgoing headers and recognise incoming messages. Parsing checks
 * each value alone and Validate checks how they combine, so Validate belongs after every field is
 * set. A parsed signature keeps its tags and total size, and Render replays those tags into a
 * buffer the caller has sized from size(). Classify tests the exact handshake sizes first and
 * falls back to the open-ended transport test.
 */
#include "dataplane/awg/obfuscation.h"

#include <cstring>

#include "dataplane/awg/config_error.h"
#include "dataplane/awg/decimal.h"
#include "dataplane/awg/wire_random.h"

namespace lumitrove::awg {
namespace {

using base::Error;
using base::Result;
using base::Status;

// Indexed both by MessageType and by the digit of an s1..s4 key less one, so the order must match
// the enum and the s and h arrays.
constexpr size_t kMessageSizes[4] = {kInitiationSize, kResponseSize, kCookieReplySize,
                                     kMinTransportSize};
// Each tag may produce at most one datagram's worth of bytes; the whole signature too.
constexpr size_t kMaxSignatureSize = kMaxDatagramSize;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reduces each random byte modulo the alphabet size, so with ten digits byte 57 becomes '7'. The
// alphabet must not be empty.
void FillFromAlphabet(std::span<uint8_t> out, std::string_view alphabet) {
  WireRandomBytes(out);
  for (uint8_t& b : out) b = static_cast<uint8_t>(alphabet[b % alphabet.size()]);
}

}  // namespace

Result<HeaderRange> ParseHeaderRange(std::string_view text) {
  // Without a dash, both halves are the whole text, so "5" gives 5..5. Only the first dash splits:
  // "1-2-3" leaves "2-3" as the upper half, which is not a decimal number.
  size_t dash = text.find('-');
  std::string_view low_text = text.substr(0, dash);
  std::string_view high_text = dash == std::string_view::npos ? text : text.substr(dash + 1);
  auto low = ParseDecimal<uint32_t>(low_text);
  auto high = ParseDecimal<uint32_t>(high_text);
  if (!low || !high) return ConfigError("invalid header value");
  if (*low > *high) return ConfigError("header range start above its end");
  return HeaderRange{*low, *high};
}

std::string FormatHeaderRange(const HeaderRange& range) {
  // A range written as "5-5" comes back as "5"; both parse to the same value.
  if (range.low == range.high) return std::to_string(range.low);
  return std::to_string(range.low) + "-" + std::to_string(range.high);
}

Result<std::optional<Signature>> Signature::Parse(std::string_view text) {
  Signature sig;
  // Keeps the whole input, including text outside the tags, which adds nothing to the datagram.
  sig.text_ = std::string(text);
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    size_t close = text.find('>', pos + 1);
    if (close == std::string_view::npos) return ConfigError("signature tag missing enclosing >");
    std::string_view inner = text.substr(pos + 1, close - pos - 1);
    pos = close + 1;

    std::vector<std::string_view> words;
    size_t w = 0;
    // Splits the tag on whitespace into a name and arguments. Words after the second are ignored,
    // so "<r 10 x>" equals "<r 10>".
    while (w < inner.size()) {
      while (w < inner.size() && std::strchr(" \t\r\n\v\f", inner[w]) != nullptr) ++w;
      size_t start = w;
      while (w < inner.size() && std::strchr(" \t\r\n\v\f", inner[w]) == nullptr) ++w;
      if (w > start) words.push_back(inner.substr(start, w - start));
    }
    if (words.empty()) return ConfigError("empty signature tag");
    std::string_view name = words[0];
    std::optional<std::string_view> arg;
    if (words.size() > 1) arg = words[1];

    Tag tag{TagKind::kZeros, 0, {}};
    // Gives nullopt for a missing, malformed or oversized length alike. Capping each length here
    // also keeps the running total below from overflowing.
    auto length_arg = [&]() -> std::optional<size_t> {
      if (!arg) return std::nullopt;
      auto n = ParseDecimal<size_t>(*arg);
      if (!n || *n > kMaxSignatureSize) return std::nullopt;
      return n;
    };
    if (name == "b") {
      if (!arg) return ConfigError("signature tag <b> needs hex bytes");
      std::string_view hex = *arg;
      // Only a lowercase "0x" is stripped; in "0Xab" the X is refused as a non-hex digit.
      if (hex.substr(0, 2) == "0x") hex.remove_prefix(2);
      if (hex.empty() || hex.size() % 2 != 0) {
        return ConfigError("signature tag <b> needs an even number of hex digits");
      }
      tag.kind = TagKind::kBytes;
      for (size_t k = 0; k < hex.size(); k += 2) {
        int hi = HexDigit(hex[k]);
        int lo = HexDigit(hex[k + 1]);
        if (hi < 0 || lo < 0) return ConfigError("signature tag <b> has a non-hex digit");
        // The first digit is the high half: "c0" gives 12 << 4 | 0 = 192.
        tag.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      tag.length = tag.bytes.size();
    } else if (name == "r" || name == "rc" || name == "rd" || name == "dz") {
      auto n = length_arg();
      if (!n) return ConfigError("signature tag needs a length from 0 to 65535");
      tag.kind = name == "r"    ? TagKind::kRandom
                 : name == "rc" ? TagKind::kRandomLetters
                 : name == "rd" ? TagKind::kRandomDigits
                                : TagKind::kZeros;
      tag.length = *n;
    } else if (name == "t") {
      tag.kind = TagKind::kTimestamp;
      tag.length = 4;
    } else if (name == "d" || name == "ds") {
      // These two tags add no bytes, yet they are still stored, so "<d>" alone yields a set
      // signature of size 0 rather than an unset one.
      tag.kind = TagKind::kZeros;
      tag.length = 0;
    } else {
      return ConfigError("unknown signature tag");
    }
    sig.size_ += tag.length;
    // Checked after each tag, so two lengths of 40000 fail at the second, with a total of 80000.
    if (sig.size_ > kMaxSignatureSize) return ConfigError("signature packet too long");
    sig.tags_.push_back(std::move(tag));
  }
  if (sig.tags_.empty()) return std::optional<Signature>();
  return std::optional<Signature>(std::move(sig));
}

// Needs out to hold at least size() bytes, since each tag takes its subspan unchecked. Random tags
// are drawn afresh on each call; only byte, zero and timestamp tags repeat for the same input.
void Signature::Render(std::span<uint8_t> out, uint32_t unix_seconds) const {
  size_t at = 0;
  for (const Tag& tag : tags_) {
    std::span<uint8_t> part = out.subspan(at, tag.length);
    switch (tag.kind) {
      case TagKind::kBytes:
        std::memcpy(part.data(), tag.bytes.data(), tag.length);
        break;
      case TagKind::kRandom:
        WireRandomBytes(part);
        break;
      case TagKind::kRandomLetters:
        FillFromAlphabet(part, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        break;
      case TagKind::kRandomDigits:
        FillFromAlphabet(part, "0123456789");
        break;
      case TagKind::kTimestamp:
        // Most significant byte first, unlike the message headers, which are read as
        // little-endian.
        for (int k = 0; k < 4; ++k) part[k] = static_cast<uint8_t>(unix_seconds >> (24 - 8 * k));
        break;
      case TagKind::kZeros:
        std::memset(part.data(), 0, part.size());
        break;
    }
    at += tag.length;
  }
}

// The key selects the extra bound; a key matching none of the tests below gets only the 32-bit
// decimal check.
Result<uint32_t> ParseObfuscationNumber(std::string_view key, std::string_view value) {
  auto n = ParseDecimal<uint32_t>(value);
  if (!n) return ConfigError("invalid " + std::string(key) + " value");
  if (key == "jc" && *n > kMaxJunkCount) return ConfigError("jc above 1024");
  if ((key == "jmin" || key == "jmax") && *n >= kMaxDatagramSize) {
    return ConfigError(std::string(key) + " must be below 65535");
  }
  if (key.size() == 2 && key[0] == 's' && key[1] >= '1' && key[1] <= '4') {
    // Prefix and smallest message together must stay below the datagram limit: for s1, 65386 + 148
    // = 65534 passes and 65387 does not.
    if (*n + kMessageSizes[key[1] - '1'] >= kMaxDatagramSize) {
      return ConfigError(std::string(key) + " too large for a datagram");
    }
  }
  return *n;
}

Status Obfuscation::Validate(int mtu) const {
  // The junk bounds matter only when junk is sent, so a reversed pair passes while jc is 0.
  if (jc > 0 && jmin > jmax) return ConfigError("jmin above jmax");
  // Starting b after a visits each pair once. A header value shared by two types would no longer
  // tell them apart in Classify.
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      if (h[a].Overlaps(h[b])) return ConfigError("header ranges overlap");
    }
  }
  // Summed in 64 bits so a large s4 cannot wrap. An MTU of zero or less counts as 0, and reaching
  // the limit exactly is allowed.
  if (static_cast<uint64_t>(s[3]) + static_cast<uint64_t>(mtu > 0 ? mtu : 0) + kMinTransportSize >
      kMaxDatagramSize) {
    return ConfigError("s4 too large for the MTU");
  }
  return base::Ok();
}

uint32_t Obfuscation::RandomHeader(MessageType type) const {
  const HeaderRange& r = h[static_cast<int>(type)];
  return WireRandomInRange(r.low, r.high);
}

std::optional<Obfuscation::Classified> Obfuscation::Classify(
    std::span<const uint8_t> datagram) const {
  const size_t n = datagram.size();
  // No message is shorter than this, and it guarantees four readable bytes at offset 0 for the
  // unprefixed check below.
  if (n < kMinTransportSize) return std::nullopt;
  for (int t = 0; t < 3; ++t) {
    size_t offset = s[t];
    // The size must match exactly before the header is read, which keeps the read inside the
    // datagram. A mismatch moves on to the next type instead of rejecting.
    if (n == offset + kMessageSizes[t] && h[t].Contains(ReadLe32(datagram.data() + offset))) {
      return Classified{static_cast<MessageType>(t), offset};
    }
  }
  // Comes after the handshake types because transport has only a minimum size: a data message can
  // be as long as an initiation and is told apart by its header.
  if (auto transport = ClassifyAsTransport(datagram)) return transport;
  // Some peers send their keepalives without the transport prefix.
  if (n == kMinTransportSize && s[3] > 0 && h[3].Contains(ReadLe32(datagram.data()))) {
    // Offset 0 tells the caller that no prefix precedes this message, whatever s4 says.
    return Classified{MessageType::kTransport, 0};
  }
  return std::nullopt;
}

std::optional<Obfuscation::Classified> Obfuscation::ClassifyAsTransport(
    std::span<const uint8_t> datagram) const {
  const size_t offset = s[3];
  // Makes room for the prefix and a whole minimal message before the header is read: with a prefix
  // of 40, 72 bytes pass and 71 do not.
  if (datagram.size() < offset + kMinTransportSize) return std::nullopt;
  if (!h[3].Contains(ReadLe32(datagram.data() + offset))) return std::nullopt;
  return Classified{MessageType::kTransport, offset};
}

}  // namespace lumitrove::awg
