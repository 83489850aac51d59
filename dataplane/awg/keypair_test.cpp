/*
 * Replay decisions are checked as one running sequence on a single filter, so each step depends on
 * those before it. Index handling is followed through one table from allocation to release.
 */
#include "dataplane/awg/keypair.h"

#include <gtest/gtest.h>

#include <set>

namespace lumitrove::awg {
namespace {

// With 10000 as the highest counter, 1872 is 8128 behind and passes, while 1871 is refused. The
// step to 20000 leaves 10000 too far behind.
TEST(ReplayFilterTest, AcceptsEachCounterOnceWithinTheWindow) {
  struct Step {
    uint64_t counter;
    bool accepted;
  } steps[] = {
      {0, true},
      {0, false},
      {1, true},
      {5, true},
      {3, true},
      {5, false},
      {10000, true},
      {10000 - 8128, true},   // exactly at the window's edge
      {10000 - 8129, false},  // one beyond
      {9999, true},
      {9999, false},
      {20000, true},
      {10000, false},  // fell out of the window
      {kRejectAfterMessages - 1, true},
      {kRejectAfterMessages, false},
      {UINT64_MAX, false},
  };
  ReplayFilter filter;
  for (const Step& s : steps) EXPECT_EQ(filter.Accept(s.counter), s.accepted) << s.counter;
}

TEST(ReplayFilterTest, WindowAdvanceClearsReusedBlocks) {
  ReplayFilter filter;
  // Counters 0 to 63 fill word 0. Counter 8192 is in block 128, which maps to word 0 again, so
  // stale bits would make it look repeated.
  for (uint64_t c = 0; c < 64; ++c) ASSERT_TRUE(filter.Accept(c));
  // 128 blocks later the same bitmap word is reused for new counters.
  for (uint64_t c = 128 * 64; c < 129 * 64; ++c) EXPECT_TRUE(filter.Accept(c)) << c;
}

TEST(IndexTableTest, IndicesAreUniqueAndMoveFromHandshakeToKeypair) {
  InitCrypto();
  IndexTable table;
  // Only stored and compared, never dereferenced.
  Peer* peer = reinterpret_cast<Peer*>(0x10);
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(seen.insert(table.Allocate(peer)).second);
  uint32_t index = *seen.begin();
  EXPECT_FALSE(table.Lookup(index)->keypair);
  auto keypair = std::make_shared<Keypair>(Key{}, Key{});
  table.AttachKeypair(index, keypair);
  EXPECT_EQ(table.Lookup(index)->keypair, keypair);
  EXPECT_EQ(table.Lookup(index)->peer, peer);
  table.Release(index);
  EXPECT_FALSE(table.Lookup(index));
}

}  // namespace
}  // namespace lumitrove::awg
