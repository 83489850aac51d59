/*
 * Runs the secret-tool keyring against a fake program that stands first on PATH, and checks the
 * keys it returns, the error texts and the arguments the program was started with. Tests steer the
 * fake through environment variables and read back the files it leaves in a temporary directory.
 * The environment must therefore be set before the load or store it is meant for.
 */
#include "broker/keyring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "broker/testing/test_dir.h"

namespace lumitrove::broker {
namespace {

using base::testing::ReadFile;

// The broker's own bound on one run: far beyond what any answering case takes.
constexpr std::chrono::milliseconds kRunLimit{120000};

// Puts the recording fake first on PATH as "secret-tool".
class FakeSecretToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.path() + "/bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(LUMITROVE_FAKE_SECRET_TOOL, bin_ + "/secret-tool");
    ::chmod((bin_ + "/secret-tool").c_str(), 0755);
    ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_SECRET_DIR", tmp_.path().c_str(), 1);
  }
  // The fake reads its mode from the environment of each run, so a change here also reaches a
  // keyring that was built earlier.
  void Mode(const char* mode) { ::setenv("FAKE_SECRET_MODE", mode, 1); }
  std::string Calls() { return ReadFile(tmp_.path() + "/calls"); }
  std::string Secret() { return ReadFile(tmp_.path() + "/secret"); }

  testing::TestDir tmp_;
  std::string bin_;
};

TEST_F(FakeSecretToolTest, StoreThenLoadRoundTrips) {
  Mode("normal");
  Keyring k = SecretToolKeyring("1000", base::Context::Background(), kRunLimit);
  auto none = k.load();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  std::string key(32, '\0');
  // Gives 32 different bytes, high ones and a zero among them: i = 0 gives 200, and i = 8 gives
  // 256, which is cut to 0. A key handled as plain text would not survive the round trip.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i * 7 + 200);
  ASSERT_TRUE(k.store(key));
  EXPECT_EQ(Secret().size(), 64u);  // lowercase hex, no line end
  EXPECT_EQ(Secret().find_first_not_of("0123456789abcdef"), std::string::npos);
  auto loaded = k.load();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, key);
  // One line per run, in order. The key is not among the recorded arguments of the store.
  EXPECT_EQ(Calls(),
            "lookup service net.lumitrove account 1000\n"
            "store --label=Lumitrove user state key service net.lumitrove account 1000\n"
            "lookup service net.lumitrove account 1000\n");
}

TEST_F(FakeSecretToolTest, LoadFailures) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"locked", "secret service unavailable"},  // status 1 with an error text
      {"crash", "secret service unavailable"},   // killed by a signal
      {"garbage", "invalid stored state key"},
      {"short", "invalid stored state key"},
  };
  Keyring k = SecretToolKeyring("1000", base::Context::Background(), kRunLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Mode(c.mode);
    auto r = k.load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST_F(FakeSecretToolTest, StoreFailureAndWrongKeySize) {
  Keyring k = SecretToolKeyring("1000", base::Context::Background(), kRunLimit);
  Mode("store-fails");
  auto failed = k.store(std::string(32, 'k'));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "secret service unavailable");
  Mode("normal");
  // One byte short of a key. The mode is back to normal, so the refusal comes from the length and
  // not from the program.
  auto wrong = k.store(std::string(31, 'k'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "invalid state key");
}

// A run that never answers ends either way: with the broker's lifetime, or after its own
// limit while the broker lives on.
TEST_F(FakeSecretToolTest, RunThatNeverAnswersIsStopped) {
  Mode("hang");  // would answer with no key at all, were it not stopped first
  struct Case {
    const char* label;
    base::Context ctx;
    std::chrono::milliseconds run_limit;
  } cases[] = {
      {"context ended", base::Context::Background().WithTimeout(std::chrono::milliseconds(200)),
       kRunLimit},
      {"run limit", base::Context::Background(), std::chrono::milliseconds(200)},
  };
  // Each case leaves one bound far away so that the other must end the run. The context's 200 ms
  // start when the table is built, so its case goes first; after the other one it would already
  // have run out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Keyring k = SecretToolKeyring("1000", c.ctx, c.run_limit);
    auto r = k.load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "secret service unavailable");
  }
}

TEST_F(FakeSecretToolTest, MissingProgram) {
  ::setenv("PATH", (tmp_.path() + "/nowhere").c_str(), 1);
  // PATH now names one directory that was never created, so neither the fake nor an installed
  // secret-tool can be found.
  Keyring k = SecretToolKeyring("1000", base::Context::Background(), kRunLimit);
  auto r = k.load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "secret service unavailable");
  EXPECT_FALSE(k.store(std::string(32, 'k')));
}

}  // namespace
}  // namespace lumitrove::broker
