/*
 * Checks SessionKey against the one-shot AEAD functions, which serve as the reference for its
 * output. The tests cover sizes on both sides of the library switch, in separate buffers and in
 * place, then altered records, and finally many threads on one key. Keys and plaintexts come from
 * fixed formulas, so a failure repeats with the same bytes.
 */
#include "dataplane/awg/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace lumitrove::awg {
namespace {

// Bytes step by 13 and wrap at 256: seed 1 gives 1, 14, 27 and so on.
Key TestKey(uint8_t seed) {
  Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 13);
  return key;
}

std::vector<uint8_t> Plain(size_t size) {
  std::vector<uint8_t> plain(size);
  for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i * 31 + 7);
  return plain;
}

// Sizes on both sides of the switch between libsodium and the cipher contexts.
constexpr size_t kSizes[] = {0,
                             1,
                             15,
                             16,
                             SessionKey::kContextMinSize - 1,
                             SessionKey::kContextMinSize,
                             SessionKey::kContextMinSize + 1,
                             1420,
                             1424,
                             9000,
                             kMaxDatagramSize - kAeadTagSize};
// The third value has eight different bytes, so a nonce written in the wrong byte order shows up;
// the last is the highest below the rejection limit.
constexpr uint64_t kCounters[] = {0, 1, 0x0102030405060708, kRejectAfterMessages - 1};

TEST(SessionKeyTest, SealsAndOpensAsTheOneShotAead) {
  InitCrypto();
  const Key key = TestKey(1);
  SessionKey session(key);
  for (size_t size : kSizes) {
    for (uint64_t counter : kCounters) {
      SCOPED_TRACE(testing::Message() << size << " bytes, counter " << counter);
      const std::vector<uint8_t> plain = Plain(size);
      std::vector<uint8_t> expected(size + kAeadTagSize);
      AeadSeal(key, counter, plain, {}, expected.data());

      std::vector<uint8_t> sealed(size + kAeadTagSize);
      session.Seal(counter, plain, sealed.data());
      EXPECT_EQ(sealed, expected);
      // In place, as the device seals.
      std::vector<uint8_t> in_place = plain;
      in_place.resize(size + kAeadTagSize);
      session.Seal(counter, {in_place.data(), size}, in_place.data());
      EXPECT_EQ(in_place, expected);

      std::vector<uint8_t> opened(size);
      // Opens the reference's record rather than the session's own, so matching mistakes in Seal
      // and Open cannot cancel out.
      ASSERT_TRUE(session.Open(counter, expected, opened.data()));
      EXPECT_EQ(opened, plain);
      ASSERT_TRUE(session.Open(counter, in_place, in_place.data()));
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), in_place.begin()));
    }
  }
}

TEST(SessionKeyTest, ForgeriesFailAndLeaveNoPlaintext) {
  InitCrypto();
  const Key key = TestKey(2);
  SessionKey session(key);
  for (size_t size : kSizes) {
    const std::vector<uint8_t> plain = Plain(size);
    std::vector<uint8_t> sealed(size + kAeadTagSize);
    AeadSeal(key, 9, plain, {}, sealed.data());
    struct Forgery {
      const char* what;
      uint64_t counter;
      size_t flipped;  // the byte flipped, or none past the end
    };
    // The last case flips nothing, as its index lies past the end; the wrong nonce alone has to
    // make the tag fail.
    const Forgery forgeries[] = {
        {"first byte of the ciphertext", 9, 0},
        {"last byte of the tag", 9, sealed.size() - 1},
        {"another counter", 10, sealed.size()},
    };
    for (const Forgery& f : forgeries) {
      // With no plaintext, byte 0 already belongs to the tag, so there is no ciphertext byte to
      // flip.
      if (f.flipped == 0 && size == 0) continue;
      SCOPED_TRACE(testing::Message() << size << " bytes, " << f.what);
      std::vector<uint8_t> forged = sealed;
      if (f.flipped < forged.size()) forged[f.flipped] ^= 0x01;
      // The filler is not zero, so the zeros expected below must have been written by Open.
      std::vector<uint8_t> out(size, 0xaa);
      EXPECT_FALSE(session.Open(f.counter, forged, out.data()));
      EXPECT_TRUE(IsZero(out));
      EXPECT_FALSE(session.Open(f.counter, forged, forged.data()));
      EXPECT_TRUE(IsZero({forged.data(), size}));
    }
  }
  uint8_t out[1];
  // One byte short of a tag, so Open has to refuse it before subtracting the tag size from the
  // length.
  const uint8_t short_record[kAeadTagSize - 1] = {};
  EXPECT_FALSE(session.Open(0, short_record, out));
}

TEST(SessionKeyTest, ManyThreadsShareOneKey) {
  // More threads than the key keeps idle contexts, so some make and free their own.
  InitCrypto();
  const Key key = TestKey(3);
  SessionKey session(key);
  constexpr int kThreads = 24;
  constexpr int kRecords = 200;
  std::vector<int> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Sizes run from 1424 to 1447, all large enough for the cipher contexts that the threads
      // compete for.
      const std::vector<uint8_t> plain = Plain(1424 + t);
      std::vector<uint8_t> sealed(plain.size() + kAeadTagSize);
      std::vector<uint8_t> opened(plain.size());
      for (int i = 0; i < kRecords; ++i) {
        // Gives each thread its own range, so no nonce is used twice under the key: thread 2 takes
        // 400 to 599.
        const uint64_t counter = static_cast<uint64_t>(t) * kRecords + i;
        session.Seal(counter, plain, sealed.data());
        if (!AeadOpen(key, counter, sealed, {}, opened.data()) || opened != plain ||
            !session.Open(counter, sealed, opened.data()) || opened != plain) {
          // Each thread writes just its own element, and the totals are read after the joins, so
          // no lock is needed.
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), kThreads);
}

}  // namespace
}  // namespace lumitrove::awg
