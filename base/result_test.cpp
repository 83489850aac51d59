/*
 * Checks Result through its implicit conversions from values and errors, then the Error it
 * carries. The Error cases wrap an error in context and test that the text grows while the kind,
 * code, user message and errno stay readable.
 */
#include "base/result.h"

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace lumitrove::base {
namespace {

// Both returns rely on the implicit constructors: Half(8) holds 4, Half(3) holds the error.
Result<int> Half(int n) {
  if (n % 2 != 0) return Error("odd number");
  return n / 2;
}

TEST(ResultTest, HoldsValueOrError) {
  auto even = Half(8);
  ASSERT_TRUE(even.ok());
  EXPECT_EQ(*even, 4);

  auto odd = Half(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "odd number");
}

TEST(ResultTest, MoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  // std::move picks the rvalue overload; the lvalue one would ask for a copy, which unique_ptr
  // does not have.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

TEST(ResultTest, StatusDefaultsToSuccess) {
  Status s = Ok();
  EXPECT_TRUE(s.ok());
  Status failed = Error("boom");
  EXPECT_EQ(failed.error().text(), "boom");
}

TEST(ErrorTest, WrappingAddsContextAndKeepsWhatCallersTest) {
  struct Case {
    Error error;
    Error::Kind kind;
    std::string wrapped_text;
  };
  // One case per kind; the context goes in front of the old text, joined by a colon and a space.
  const Case cases[] = {
      {Error("bad length"), Error::Kind::kInternal, "read frame: bad length"},
      {Error::EndOfStream(), Error::Kind::kEndOfStream, "read frame: end of stream"},
      {Error::Canceled(), Error::Kind::kCanceled, "read frame: context canceled"},
      {Error::DeadlineExceeded(), Error::Kind::kDeadlineExceeded, "read frame: deadline exceeded"},
      {Error::User("vpn_busy", "Занято"), Error::Kind::kUser, "read frame: Занято"},
  };
  for (const auto& c : cases) {
    Error wrapped = c.error.Wrap("read frame");
    EXPECT_EQ(wrapped.text(), c.wrapped_text);
    EXPECT_TRUE(wrapped.Is(c.kind));
  }
  // Two layers of context must leave the code and the message for the user as they were, without
  // "a" or "b" in them.
  Error user = Error::User("vpn_busy", "Занято").Wrap("a").Wrap("b");
  EXPECT_EQ(user.code(), "vpn_busy");
  EXPECT_EQ(user.user_message(), "Занято");
}

TEST(ErrorTest, FromErrnoKeepsTheNumber) {
  Error e = Error::FromErrno("open /nonexistent", ENOENT);
  EXPECT_EQ(e.sys_errno(), ENOENT);
  EXPECT_EQ(e.text(), "open /nonexistent: No such file or directory");
  EXPECT_EQ(e.Wrap("load").sys_errno(), ENOENT);
}

}  // namespace
}  // namespace lumitrove::base
