#pragma once

// The obfuscation layer around the handshake and transport messages: junk datagrams before
// each initiation, random prefixes on every message, replaced (and ranged) message types and the
// signature datagrams built from a small tag language.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dataplane/awg/messages.h"

namespace lumitrove::awg {

// An inclusive range of 32-bit header values; a single value has low == high.
struct HeaderRange {
  uint32_t low = 0;
  uint32_t high = 0;
  bool Contains(uint32_t v) const { return v >= low && v <= high; }
  bool Overlaps(const HeaderRange& o) const { return low <= o.high && o.low <= high; }
  bool operator==(const HeaderRange&) const = default;
};

// "N" or "A-B", decimal, no sign or spaces, A <= B.
base::Result<HeaderRange> ParseHeaderRange(std::string_view text);
std::string FormatHeaderRange(const HeaderRange& range);

// One signature datagram: the outputs of its tags concatenated.
class Signature {
 public:
  // Parses a tag string. A string without any tag is "unset": the result holds nullopt.
  static base::Result<std::optional<Signature>> Parse(std::string_view text);

  const std::string& text() const { return text_; }
  size_t size() const { return size_; }
  // Writes size() bytes; unix_seconds feeds the <t> tag.
  void Render(std::span<uint8_t> out, uint32_t unix_seconds) const;

 private:
  enum class TagKind { kBytes, kRandom, kRandomLetters, kRandomDigits, kTimestamp, kZeros };
  struct Tag {
    TagKind kind;
    size_t length;
    std::vector<uint8_t> bytes;  // kBytes only
  };

  std::string text_;
  std::vector<Tag> tags_;
  size_t size_ = 0;
};

struct Obfuscation {
  uint32_t jc = 0;
  uint32_t jmin = 0;
  uint32_t jmax = 0;
  // Prefix lengths of initiation, response, cookie reply and transport messages.
  std::array<uint32_t, 4> s = {0, 0, 0, 0};
  std::array<HeaderRange, 4> h = {{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};
  std::array<std::optional<Signature>, kSignatureCount> i;

  // Checks the combination (each value was checked on its own when parsed): the header ranges
  // must be pairwise disjoint, the junk bounds ordered, and a full transport datagram of the
  // given inner MTU must fit a UDP datagram.
  base::Status Validate(int mtu) const;

  bool JunkEnabled() const { return jc > 0 && jmax > 0; }
  uint32_t Prefix(MessageType type) const { return s[static_cast<int>(type)]; }
  uint32_t RandomHeader(MessageType type) const;

  struct Classified {
    MessageType type;
    size_t offset;  // where the message starts after the prefix
  };
  // Classifies a received datagram by its size and the header at the prefix offset; nullopt
  // for anything unknown (junk, signatures, foreign traffic), which is dropped unanswered.
  std::optional<Classified> Classify(std::span<const uint8_t> datagram) const;
  // Whether the datagram would also pass as a transport message: used when something that
  // looked like a handshake fails its MAC.
  std::optional<Classified> ClassifyAsTransport(std::span<const uint8_t> datagram) const;
};

// Parses the decimal value of jc, jmin, jmax or s1..s4 with its own bounds.
base::Result<uint32_t> ParseObfuscationNumber(std::string_view key, std::string_view value);

}  // namespace lumitrove::awg
