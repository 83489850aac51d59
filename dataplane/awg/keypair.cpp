/*
 * Counters already seen are bits in a ring of 64-bit words, and the words entered are cleared as
 * the highest counter advances. Indices are reserved for a peer first and given a keypair later.
 * Lookups return a copy of the entry, so its shared pointer keeps the keypair alive even after the
 * index is released.
 */
#include "dataplane/awg/keypair.h"

#include <algorithm>

namespace lumitrove::awg {

bool ReplayFilter::Accept(uint64_t counter) {
  if (counter >= kRejectAfterMessages) return false;
  uint64_t block = counter >> 6;
  if (counter > last_) {
    uint64_t current = last_ >> 6;
    // Going from 5 to 10000 moves from block 0 to 156; the cap of 128 clears each word once.
    uint64_t diff = std::min<uint64_t>(block - current, kBlocks);
    for (uint64_t i = 1; i <= diff; ++i) bitmap_[(current + i) % kBlocks] = 0;
    last_ = counter;
  } else if (last_ - counter > kReplayWindow) {
    return false;
  }
  uint64_t& word = bitmap_[block % kBlocks];
  uint64_t bit = 1ull << (counter & 63);
  bool fresh = (word & bit) == 0;
  word |= bit;
  return fresh;
}

uint32_t IndexTable::Allocate(Peer* peer) {
  std::unique_lock lock(mu_);
  for (;;) {
    uint32_t index;
    RandomBytes({reinterpret_cast<uint8_t*>(&index), sizeof(index)});
    if (entries_.try_emplace(index, Entry{peer, nullptr}).second) return index;
  }
}

void IndexTable::AttachKeypair(uint32_t index, std::shared_ptr<Keypair> keypair) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(index);
  if (it != entries_.end()) it->second.keypair = std::move(keypair);
}

void IndexTable::Release(uint32_t index) {
  std::unique_lock lock(mu_);
  entries_.erase(index);
}

std::optional<IndexTable::Entry> IndexTable::Lookup(uint32_t index) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(index);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumitrove::awg
