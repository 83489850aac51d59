/*
 * Draws from the public functions of wire_random.h and checks that ranges hold and that no draw
 * repeats another, be it in the same thread, in a second thread or in a forked child. The
 * freshness checks compare at least 32 random bytes, so a match by chance is not a practical
 * concern. The tests on one thread share its thread_local stream, so none may assume where in a
 * block it starts.
 */
#include "dataplane/awg/wire_random.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumitrove::awg {
namespace {

using Block = std::array<uint8_t, 32>;

Block Draw() {
  Block b;
  WireRandomBytes(b);
  return b;
}

TEST(WireRandomTest, RangesAreKeptAndSmallOnesFullyCovered) {
  struct Case {
    const char* name;
    uint32_t low, high;
  };
  const Case cases[] = {
      {"single value", 7, 7},    {"two values", 0, 1},
      {"default headers", 1, 4}, {"top of the range", UINT32_MAX - 2, UINT32_MAX},
      {"junk sizes", 40, 1200},  {"everything", 0, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<uint32_t> seen;
    for (int i = 0; i < 4000; ++i) {
      const uint32_t v = WireRandomInRange(c.low, c.high);
      ASSERT_GE(v, c.low);
      ASSERT_LE(v, c.high);
      seen.insert(v);
    }
    // Counted in 64 bits because the full range holds 2^32 values, which would wrap to 0 in 32.
    const uint64_t size = uint64_t{c.high} - c.low + 1;
    if (size <= 8) {
      EXPECT_EQ(seen.size(), size);
    }
    // 4000 draws from 2^32 values collide about 0.002 times on average, so 3900 leaves ample room.
    if (size > 4000) {
      EXPECT_GT(seen.size(), 3900u);
    }
  }
}

TEST(WireRandomTest, EveryDrawIsFreshWhateverItsSize) {
  EXPECT_NE(Draw(), Draw());
  // Beyond one block of the keystream, and straddling the end of one.
  for (size_t size : {size_t{5000}, size_t{65535}, size_t{1000}, size_t{1000}}) {
    std::vector<uint8_t> a(size), b(size);
    WireRandomBytes(a);
    WireRandomBytes(b);
    EXPECT_NE(a, b) << size;
    EXPECT_NE(a, std::vector<uint8_t>(size)) << size;
  }
}

TEST(WireRandomTest, ThreadsDrawStreamsOfTheirOwn) {
  Block mine = Draw();
  Block theirs{};
  std::thread([&] { theirs = Draw(); }).join();
  EXPECT_NE(mine, theirs);
}

TEST(WireRandomTest, AChildProcessDoesNotRepeatItsParentsBytes) {
  (void)Draw();  // this thread's stream is keyed and has bytes left over
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Block b = Draw();
    // The child leaves by _exit so that it does not run the test program's own shutdown.
    _exit(::write(p[1], b.data(), b.size()) == static_cast<ssize_t>(b.size()) ? 0 : 1);
  }
  ::close(p[1]);
  // Without re-keying after the fork, both processes would read the same leftover bytes of the
  // copied block here.
  const Block parent = Draw();
  Block from_child{};
  EXPECT_EQ(::read(p[0], from_child.data(), from_child.size()),
            static_cast<ssize_t>(from_child.size()));
  ::close(p[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(parent, from_child);
}

}  // namespace
}  // namespace lumitrove::awg
