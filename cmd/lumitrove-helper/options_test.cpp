/*
 * Runs ParseOptions over tables of argument lists. One test compares the three paths it returns
 * with the expected ones; the other covers the help forms and the inputs that must be refused.
 */
#include "cmd/lumitrove-helper/options.h"

#include <gtest/gtest.h>

namespace lumitrove::helper {
namespace {

TEST(ParseOptionsTest, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::string socket, state_root, broker_path;
  };
  // Expected values come from a default Options, so the table stays right when a default changes.
  const Options d;
  // In the "-socket=" row the value is already given, though empty, so "x" isn't consumed as one;
  // it ends the parse instead.
  const Case cases[] = {
      {{}, d.socket, d.state_root, d.broker_path},
      {{"-socket", "/s"}, "/s", d.state_root, d.broker_path},
      {{"--socket=/s", "-state-root=/r", "--broker-path", "/b"}, "/s", "/r", "/b"},
      {{"-socket=", "x"}, "", d.state_root, d.broker_path},
      // Parsing stops at the first argument that is not an option, or after "--".
      {{"-socket", "/s", "extra", "-state-root", "/r"}, "/s", d.state_root, d.broker_path},
      {{"--", "-socket", "/s"}, d.socket, d.state_root, d.broker_path},
      {{"-", "-socket", "/s"}, d.socket, d.state_root, d.broker_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::Result<Options> o = ParseOptions(c.args);
    // Stops the test here on failure, since the lines below read the value.
    ASSERT_TRUE(o.ok()) << o.error().text();
    EXPECT_FALSE(o->help);
    EXPECT_EQ(o->socket, c.socket);
    EXPECT_EQ(o->state_root, c.state_root);
    EXPECT_EQ(o->broker_path, c.broker_path);
  }
}

TEST(ParseOptionsTest, HelpAndErrors) {
  // Help returns as soon as it is met, so the unknown "-bogus" behind it is not reached and causes
  // no error.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-socket", "/s", "-h", "-bogus"}}) {
    base::Result<Options> o = ParseOptions(args);
    ASSERT_TRUE(o.ok()) << ::testing::PrintToString(args);
    EXPECT_TRUE(o->help);
  }
  // "---socket" still has a dash after two are stripped, "-=x" has no name, and names are
  // case-sensitive, which rules out "-Socket".
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"-bogus"},
                                                                             {"-socket"},
                                                                             {"-state-root"},
                                                                             {"---socket", "/s"},
                                                                             {"-=x"},
                                                                             {"-Socket", "/s"}}) {
    EXPECT_FALSE(ParseOptions(args).ok()) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace lumitrove::helper
