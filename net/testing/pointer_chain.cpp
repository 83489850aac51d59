#include "net/testing/pointer_chain.h"

#include <algorithm>
#include <cstdint>

namespace lumitrove::net::testing {
namespace {

constexpr std::size_t kQuestionName = 12;
constexpr std::size_t kChainStart = 31;  // header, "q." A IN, the chain record's owner and tail
constexpr std::size_t kRecordBytes = 12;
constexpr std::size_t kMaxPointerTarget = 0x3fff;

// Pointers in the chain: as many as make the most steps for a reader that walks it for every
// record after it (half the room each, by bytes), as far as a pointer reaches.
std::size_t ChainPointers(std::size_t bytes) {
  return std::min((bytes - kChainStart) / 4, (kMaxPointerTarget - kChainStart) / 2 + 1);
}

void Append16(DnsMessage& message, std::size_t value) {
  message.push_back(static_cast<std::uint8_t>(value >> 8));
  message.push_back(static_cast<std::uint8_t>(value));
}

void AppendPointer(DnsMessage& message, std::size_t target) { Append16(message, 0xc000 | target); }

// A record of type NULL, class IN and TTL 0 after its owner name.
void AppendRecordTail(DnsMessage& message, std::size_t data_bytes) {
  message.insert(message.end(), {0, 10, 0, 1, 0, 0, 0, 0});
  Append16(message, data_bytes);
}

// Records after the chain, each a 2-byte owner name and a tail without data.
std::size_t RecordsAfter(std::size_t bytes) {
  return (bytes - kChainStart - 2 * ChainPointers(bytes)) / kRecordBytes;
}

}  // namespace

DnsMessage PointerChainQuery(std::size_t bytes, bool chained) {
  const std::size_t pointers = ChainPointers(bytes);
  const std::size_t records = RecordsAfter(bytes);
  DnsMessage message = {0x51, 0x50, 0x01, 0x00, 0, 1, 0, 0, 0, 0};
  Append16(message, 1 + records);
  message.insert(message.end(), {1, 'q', 0, 0, 1, 0, 1});

  AppendPointer(message, kQuestionName);
  AppendRecordTail(message, bytes - kChainStart - records * kRecordBytes);
  AppendPointer(message, kQuestionName);
  for (std::size_t i = 1; i < pointers; ++i) AppendPointer(message, message.size() - 2);
  const std::size_t chain_end = message.size() - 2;
  message.resize(bytes - records * kRecordBytes);

  for (std::size_t i = 0; i < records; ++i) {
    AppendPointer(message, chained ? chain_end : kQuestionName);
    AppendRecordTail(message, 0);
  }
  return message;
}

}  // namespace lumitrove::net::testing
