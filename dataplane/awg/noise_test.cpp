/*
 * Fixed private keys and a fixed timestamp make the initiation reproducible, so it can be compared
 * byte for byte with known output. The response uses a fresh ephemeral key, so it is checked by
 * running both roles against each other and comparing the derived keys. Further cases change a
 * preshared key, a message byte or the recipient and expect the handshake to fail.
 */
#include "dataplane/awg/noise.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "dataplane/awg/config_text.h"
#include "dataplane/awg/cookie.h"

namespace lumitrove::awg {
namespace {

// The result is dereferenced unchecked, so pass only valid hex for a whole key: 64 digits.
Key K(const std::string& hex) { return *KeyFromHex(hex); }

class NoiseTest : public ::testing::Test {
 protected:
  // Crypto must be initialised and the private keys clamped before the public keys and the static
  // DH result are derived from them. The fixture computes that result from the initiator's side.
  void SetUp() override {
    InitCrypto();
    Clamp(initiator_private_);
    Clamp(responder_private_);
    Clamp(ephemeral_);
    initiator_public_ = PublicKeyOf(initiator_private_);
    responder_public_ = PublicKeyOf(responder_private_);
    ASSERT_TRUE(Dh(initiator_private_, responder_public_, static_shared_));
  }

  Key initiator_private_ = K("1011111111111111111111111111111111111111111111111111111111111151");
  Key responder_private_ = K("2022222222222222222222222222222222222222222222222222222222222262");
  Key ephemeral_ = K("3033333333333333333333333333333333333333333333333333333333333373");
  Key initiator_public_, responder_public_, static_shared_;
  const Tai64n timestamp_ = Tai64nFromUnixNanos(1700000000ll * 1000000000);
};

TEST_F(NoiseTest, KeysAndTimestampMatchKnownValues) {
  EXPECT_EQ(KeyToHex(initiator_public_),
            "7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13");
  EXPECT_EQ(KeyToHex(responder_public_),
            "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f20");
  EXPECT_EQ(KeyToHex(PublicKeyOf(ephemeral_)),
            "7b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b14");
  // 1700000000 is 0x6553f100; adding the 10 in the TAI64 base gives the 0x6553f10a seen here.
  EXPECT_EQ(base::HexEncode(timestamp_), "400000006553f10a00000000");
  // Nanoseconds keep only their high 8 bits.
  EXPECT_EQ(base::HexEncode(Tai64nFromUnixNanos(1700000000ll * 1000000000 + 999999999)),
            "400000006553f10a3b000000");
}

// The two expected messages differ only in the header and in mac1, since the type word is outside
// the Noise transcript but covered by the MAC. The sender 0x01020304 appears as 04030201 because
// it is little-endian.
TEST_F(NoiseTest, InitiationMatchesKnownBytesForEveryHeaderValue) {
  struct Case {
    uint32_t header;
    std::string expected;
  } cases[] = {
      {1,
       "01000000040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e49831"
       "7da959fba46669572516a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04"
       "d0f94bad8ee75ec8e1c26955d72d5dc0a3c87d5e6db7cf66723bf09dcbc0595bbe37451384922dda1f532802"
       "00000000000000000000000000000000"},
      {123456,
       "40e20100040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e49831"
       "7da959fba46669572516a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04"
       "d0f94bad8ee75ec8e1c26955d72d5dc0a3c87d5e6db7cf66723bf09d5af24899ef91c5c1f4e973abd67fd36b"
       "00000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, kInitiationSize> msg{};
    auto hash = WriteInitiation(initiator_public_, responder_public_, static_shared_, ephemeral_,
                                timestamp_, 0x01020304, msg);
    ASSERT_TRUE(hash);
    EXPECT_EQ(KeyToHex(hash->hash),
              "b0368334516a0c37bb427da21337d3cf12bf1273783d82f9a35a329065efa39b");
    EXPECT_EQ(KeyToHex(hash->chain),
              "24eca314409f2ca9ccbf8d50ebb72b7235d67ed11b21eeefc67942a2596df51e");
    // The header has to be in place before AddMacs, or mac1 would be computed over the wrong type
    // word. The last 16 bytes, mac2, stay zero because this generator has received no cookie.
    WriteLe32(msg.data(), c.header);
    CookieGenerator macs;
    macs.Init(responder_public_);
    macs.AddMacs(msg, std::chrono::steady_clock::now());
    EXPECT_EQ(base::HexEncode(msg), c.expected) << c.header;
  }
}

struct Completed {
  Key initiator_send, initiator_receive, responder_send, responder_receive;
};

class HandshakeRoundTrip : public NoiseTest {
 protected:
  // Plays both roles in order and returns the keys each derived, or nullopt as soon as a message
  // is refused. It uses EXPECT with explicit returns because ASSERT macros need a function
  // returning void.
  std::optional<Completed> Run(const Key& initiator_psk, const Key& responder_psk) {
    std::array<uint8_t, kInitiationSize> init{};
    auto state = WriteInitiation(initiator_public_, responder_public_, static_shared_, ephemeral_,
                                 timestamp_, 7, init);
    auto start = ReadInitiationStatic(responder_private_, responder_public_, init);
    EXPECT_TRUE(start);
    if (!start) return std::nullopt;
    EXPECT_EQ(start->peer_public, initiator_public_);
    EXPECT_EQ(start->sender, 7u);
    // The responder computes the static DH from its own private key and the decrypted identity's
    // public key; it must equal the initiator's static_shared_ for the timestamp to open.
    Key responder_shared;
    EXPECT_TRUE(Dh(responder_private_, initiator_public_, responder_shared));
    auto ts = ReadInitiationTimestamp(*start, responder_shared, init);
    EXPECT_TRUE(ts);
    if (!ts) return std::nullopt;
    EXPECT_EQ(*ts, timestamp_);

    std::array<uint8_t, kResponseSize> resp{};
    auto responder_chain = WriteResponse(*start, responder_psk, NewPrivateKey(), 9, resp);
    EXPECT_TRUE(responder_chain);
    // The response must echo the initiator's index 7 as its receiver; 9 is the responder's own.
    EXPECT_EQ(ReadLe32(resp.data() + response::kReceiver), 7u);
    auto initiator_chain =
        ReadResponse(*state, initiator_private_, ephemeral_, initiator_psk, resp);
    // No expectation here, since the mismatch test relies on this failure.
    if (!initiator_chain) return std::nullopt;
    Completed c;
    DeriveTransportKeys(*initiator_chain, true, c.initiator_send, c.initiator_receive);
    DeriveTransportKeys(*responder_chain, false, c.responder_send, c.responder_receive);
    return c;
  }
};

TEST_F(HandshakeRoundTrip, BothSidesDeriveCrossedKeys) {
  for (const Key& psk : {Key{}, K(std::string(64, 'a'))}) {
    auto c = Run(psk, psk);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->initiator_send, c->responder_receive);
    EXPECT_EQ(c->initiator_receive, c->responder_send);
    // The two directions must not share a key, as both sides count their messages from zero.
    EXPECT_NE(c->initiator_send, c->initiator_receive);
  }
}

// The preshared key first enters in the response, so the initiation still passes both halves and
// only ReadResponse fails.
TEST_F(HandshakeRoundTrip, PresharedKeyMismatchFailsTheResponse) {
  EXPECT_FALSE(Run(Key{}, K(std::string(64, 'b'))));
}

TEST_F(NoiseTest, TamperedInitiationIsRejected) {
  std::array<uint8_t, kInitiationSize> init{};
  ASSERT_TRUE(WriteInitiation(initiator_public_, responder_public_, static_shared_, ephemeral_,
                              timestamp_, 7, init));
  // These are bytes 11, 45 and 89, one in each of the ephemeral key, the sealed static key and the
  // sealed timestamp.
  for (size_t at :
       {initiation::kEphemeral + 3, initiation::kStatic + 5, initiation::kTimestamp + 1}) {
    auto copy = init;
    copy[at] ^= 1;
    auto start = ReadInitiationStatic(responder_private_, responder_public_, copy);
    // Refusal in the first half already counts as a rejection. A changed timestamp gets past it,
    // because that half does not read those bytes, and must fail in the second.
    if (!start) continue;
    Key shared;
    ASSERT_TRUE(Dh(responder_private_, initiator_public_, shared));
    EXPECT_FALSE(ReadInitiationTimestamp(*start, shared, copy)) << at;
  }
  // Addressed to somebody else: the static key does not decrypt.
  Key other = NewPrivateKey();
  EXPECT_FALSE(ReadInitiationStatic(other, PublicKeyOf(other), init));
}

}  // namespace
}  // namespace lumitrove::awg
