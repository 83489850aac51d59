#include "net/dns_wire.h"

#include <algorithm>

namespace lumitrove::net {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kQuestionTailBytes = 4;  // type, class
constexpr std::size_t kRecordTailBytes = 10;   // type, class, TTL, data length
constexpr std::uint8_t kLabelKindMask = 0xc0;
constexpr std::uint8_t kPointer = 0xc0;

std::uint16_t Read16(std::span<const std::uint8_t> message, std::size_t at) {
  return static_cast<std::uint16_t>(message[at] << 8 | message[at + 1]);
}

// Moves *at past the name there: labels ending with the root label or a compression pointer,
// whose target ldns checks when it follows it. False when the name runs past the end, uses a
// reserved label type or holds more than a name's 255 bytes before its end or pointer.
bool SkipName(std::span<const std::uint8_t> message, std::size_t* at) {
  std::size_t in_place = 0;
  for (;;) {
    if (*at >= message.size()) return false;
    const std::uint8_t length = message[*at];
    if ((length & kLabelKindMask) == kPointer) {
      if (*at + 2 > message.size()) return false;
      *at += 2;
      return true;
    }
    if ((length & kLabelKindMask) != 0) return false;
    in_place += 1 + length;
    if (in_place > kMaxNameBytes) return false;
    *at += 1 + length;
    if (length == 0) return true;
  }
}

}  // namespace

std::optional<DnsWire> ReadDnsWire(std::span<const std::uint8_t> message) {
  if (message.size() < kDnsHeaderBytes || message.size() > kMaxDnsMessageBytes) {
    return std::nullopt;
  }
  DnsWire wire;
  wire.id = Read16(message, 0);
  wire.response = (message[2] & 0x80) != 0;
  wire.opcode = static_cast<std::uint8_t>((message[2] >> 3) & 0x0f);
  wire.question_count = Read16(message, 4);
  const std::uint16_t answers = Read16(message, 6);
  const std::uint16_t authorities = Read16(message, 8);
  const std::uint16_t additionals = Read16(message, 10);

  std::size_t at = kDnsHeaderBytes;
  for (std::uint16_t i = 0; i < wire.question_count; ++i) {
    if (!SkipName(message, &at) || message.size() - at < kQuestionTailBytes) return std::nullopt;
    at += kQuestionTailBytes;
  }
  wire.questions = message.subspan(kDnsHeaderBytes, at - kDnsHeaderBytes);

  const std::uint32_t records = std::uint32_t{answers} + authorities + additionals;
  const std::uint32_t first_additional = records - additionals;
  for (std::uint32_t i = 0; i < records; ++i) {
    if (!SkipName(message, &at) || message.size() - at < kRecordTailBytes) return std::nullopt;
    const std::uint16_t type = Read16(message, at);
    const std::size_t data_bytes = Read16(message, at + 8);
    at += kRecordTailBytes;
    if (message.size() - at < data_bytes) return std::nullopt;
    at += data_bytes;
    if (type == kTypeTSIG) {
      if (i < first_additional || i + 1 != records) return std::nullopt;
      wire.signed_message = true;
    }
  }
  return wire;
}

bool WireAnswers(const DnsWire& query, std::span<const std::uint8_t> answer) {
  // The header and the question section decide most datagrams before the walk over the rest.
  if (answer.size() < kDnsHeaderBytes + query.questions.size()) return false;
  if (Read16(answer, 0) != query.id || Read16(answer, 4) != query.question_count) return false;
  if (!std::equal(query.questions.begin(), query.questions.end(),
                  answer.begin() + kDnsHeaderBytes)) {
    return false;
  }
  const std::optional<DnsWire> wire = ReadDnsWire(answer);
  return wire && wire->response && wire->opcode == query.opcode &&
         (!wire->signed_message || query.signed_message);
}

}  // namespace lumitrove::net
