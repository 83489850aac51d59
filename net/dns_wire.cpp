#include "net/dns_wire.h"

#include <algorithm>
#include <utility>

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

std::uint32_t Read32(std::span<const std::uint8_t> message, std::size_t at) {
  return std::uint32_t{Read16(message, at)} << 16 | Read16(message, at + 2);
}

// Where a pointer leads; the caller has checked that both of its bytes are there.
std::size_t PointerTarget(std::span<const std::uint8_t> message, std::size_t at) {
  return (message[at] & ~kLabelKindMask) << 8 | message[at + 1];
}

constexpr std::uint16_t kNoPointer = 0;  // no pointer leads into the header

// A name's offset read after its first pointer, with the name's bytes before it.
struct Visit {
  std::uint16_t offset = 0;
  std::uint8_t bytes_before = 0;
};

// Reads after a name's first pointer that plain names stay within: a few labels.
constexpr std::size_t kShortRest = 16;

// What the walk over one message has learnt of the names that pointers lead to. After a pointer,
// the rest of a name depends only on where it went (every later pointer must lead before that),
// so the rest from each offset a name went through after its first pointer can be kept, and a
// later name that reaches a kept offset after a pointer ends there. Once a name takes more than
// kShortRest reads after its first pointer, which plain names never do, the walk keeps the rest
// from each offset read after a pointer from then on: each offset is then read at most once more,
// so reading a message costs time linear in its size however its pointers chain, and plain names
// cost no table.
struct NameWalk {
  std::span<const std::uint8_t> message;
  // By offset, empty until a rest is long: the rest's length in bytes (0 while unknown), and
  // where its first pointer leads (kNoPointer when it has none).
  std::vector<std::uint8_t> rest_bytes = {};
  std::vector<std::uint16_t> rest_target = {};
  std::vector<Visit> visits = {};  // of the name being read, while keeping
  std::uint32_t steps = 0;         // labels and pointers read
};

// Keeps the rest of the name just read, name_bytes long, from each offset visited; next_target
// is where the first pointer after the last visit leads.
void Learn(NameWalk& walk, std::size_t name_bytes, std::uint16_t next_target) {
  for (auto visit = walk.visits.rbegin(); visit != walk.visits.rend(); ++visit) {
    if ((walk.message[visit->offset] & kLabelKindMask) == kPointer) {
      next_target = static_cast<std::uint16_t>(PointerTarget(walk.message, visit->offset));
    }
    walk.rest_bytes[visit->offset] = static_cast<std::uint8_t>(name_bytes - visit->bytes_before);
    walk.rest_target[visit->offset] = next_target;
  }
}

// Moves *at past the name there and, when out is given, appends the name's labels uncompressed.
// Every pointer must point before the one followed last (the first one: before itself) and after
// the header, so that following them ends, as it does for the prior names that servers point to.
// False when the name runs past the end, uses a reserved label type, points elsewhere or holds
// more than a name's 255 bytes.
bool ReadName(NameWalk& walk, std::size_t* at, std::vector<std::uint8_t>* out) {
  const std::span<const std::uint8_t> message = walk.message;
  std::size_t pos = *at;
  std::size_t limit = *at;  // a pointer's target must lie before this
  std::size_t name_bytes = 0;
  bool followed = false;
  std::size_t reads_after_pointer = 0;
  walk.visits.clear();
  for (;;) {
    if (pos >= message.size()) return false;
    if (followed) {
      if (walk.rest_bytes.empty() && ++reads_after_pointer > kShortRest) {
        walk.rest_bytes.resize(message.size());
        walk.rest_target.resize(message.size());
        walk.visits.reserve(kMaxNameBytes);
      }
      if (!walk.rest_bytes.empty()) {
        if (out == nullptr && walk.rest_bytes[pos] != 0) {
          // The rest as read before; it holds here only if its next pointer leads before this.
          const std::uint16_t next_target = walk.rest_target[pos];
          if (next_target != kNoPointer && next_target >= limit) return false;
          name_bytes += walk.rest_bytes[pos];
          if (name_bytes > kMaxNameBytes) return false;
          Learn(walk, name_bytes, next_target);
          return true;
        }
        walk.visits.push_back(
            {static_cast<std::uint16_t>(pos), static_cast<std::uint8_t>(name_bytes)});
      }
    }
    ++walk.steps;
    const std::uint8_t length = message[pos];
    if ((length & kLabelKindMask) == kPointer) {
      if (pos + 2 > message.size()) return false;
      const std::size_t target = PointerTarget(message, pos);
      if (!followed) {
        *at = pos + 2;
        limit = pos;
        followed = true;
      }
      if (target < kDnsHeaderBytes || target >= limit) return false;
      limit = target;
      pos = target;
      continue;
    }
    if ((length & kLabelKindMask) != 0) return false;
    name_bytes += 1 + length;
    if (name_bytes > kMaxNameBytes || message.size() - pos < 1u + length) return false;
    if (out != nullptr) out->insert(out->end(), &message[pos], &message[pos] + 1 + length);
    pos += 1 + length;
    if (length == 0) {
      if (followed) {
        Learn(walk, name_bytes, kNoPointer);
      } else {
        *at = pos;
      }
      return true;
    }
  }
}

// The one walk over a message: the header into wire, then every question and record; when first
// is given, the first question is decoded into it, and each record of the answer section is
// handed to on_answer.
template <typename OnAnswer>
bool Walk(std::span<const std::uint8_t> message, DnsWire* wire, DnsQuestionWire* first,
          OnAnswer on_answer) {
  if (message.size() < kDnsHeaderBytes || message.size() > kMaxDnsMessageBytes) return false;
  wire->id = Read16(message, 0);
  wire->response = (message[2] & 0x80) != 0;
  wire->opcode = static_cast<std::uint8_t>((message[2] >> 3) & 0x0f);
  wire->truncated = (message[2] & 0x02) != 0;
  wire->recursion_desired = (message[2] & 0x01) != 0;
  wire->rcode = message[3] & 0x0f;
  wire->question_count = Read16(message, 4);
  const std::uint16_t answers = Read16(message, 6);
  const std::uint16_t authorities = Read16(message, 8);
  const std::uint16_t additionals = Read16(message, 10);

  NameWalk names{.message = message};
  std::size_t at = kDnsHeaderBytes;
  for (std::uint16_t i = 0; i < wire->question_count; ++i) {
    DnsQuestionWire* decoded = i == 0 ? first : nullptr;
    if (!ReadName(names, &at, decoded ? &decoded->name : nullptr) ||
        message.size() - at < kQuestionTailBytes) {
      return false;
    }
    if (decoded != nullptr) {
      decoded->type = Read16(message, at);
      decoded->klass = Read16(message, at + 2);
    }
    at += kQuestionTailBytes;
  }
  wire->questions = message.subspan(kDnsHeaderBytes, at - kDnsHeaderBytes);

  const std::uint32_t records = std::uint32_t{answers} + authorities + additionals;
  const std::uint32_t first_additional = records - additionals;
  for (std::uint32_t i = 0; i < records; ++i) {
    if (!ReadName(names, &at, nullptr) || message.size() - at < kRecordTailBytes) return false;
    DnsRecordWire record;
    record.type = Read16(message, at);
    record.klass = Read16(message, at + 2);
    record.ttl = Read32(message, at + 4);
    const std::size_t data_bytes = Read16(message, at + 8);
    at += kRecordTailBytes;
    if (message.size() - at < data_bytes) return false;
    record.data = message.subspan(at, data_bytes);
    at += data_bytes;
    if (record.type == kTypeTSIG) {
      if (i < first_additional || i + 1 != records) return false;
      wire->signed_message = true;
    }
    if (i < answers) on_answer(record);
  }
  wire->name_steps = names.steps;
  return true;
}

}  // namespace

std::optional<DnsWire> ReadDnsWire(std::span<const std::uint8_t> message) {
  DnsWire wire;
  if (!Walk(message, &wire, nullptr, [](const DnsRecordWire&) {})) return std::nullopt;
  return wire;
}

std::optional<DnsReading> ReadDnsMessage(std::span<const std::uint8_t> message) {
  DnsReading reading;
  DnsQuestionWire first;
  if (!Walk(message, &reading.wire, &first,
            [&](const DnsRecordWire& record) { reading.answers.push_back(record); })) {
    return std::nullopt;
  }
  if (reading.wire.question_count > 0) reading.question = std::move(first);
  return reading;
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
