/*
 * Runs ChooseMode over a table of command lines, each paired with a user id and the exit code or
 * mode it must give. The effective user id is passed in as a plain number, so the root rows work
 * under any account and no process is started. The table covers the user broker's looser syntax,
 * the two exact root command lines, and near misses of those, which must end with 2. One loop
 * checks every row, so a new case needs only a new row.
 */
#include "cmd/lumitrove-broker/options.h"

#include <gtest/gtest.h>

namespace lumitrove::broker {
namespace {

// One command line with its expected result; args leaves out the program name, as ChooseMode
// expects.
struct Case {
  std::vector<std::string> args;
  unsigned euid;
  // Empty when a mode must be chosen; otherwise 0 for a help request or 2 for a usage error.
  std::optional<int> exit_code;
  // Rows that expect an exit code still have to fill in mode and source, but those values are not
  // compared.
  Mode mode;
  std::string source;
};

TEST(ChooseModeTest, ModesAndExitCodes) {
  const Case cases[] = {
      {{}, 1000, std::nullopt, Mode::kUserBroker, ""},
      {{"--stdio"}, 1000, std::nullopt, Mode::kUserBroker, ""},
      {{"-stdio=false"}, 1000, std::nullopt, Mode::kUserBroker, ""},
      // A trailing argument matters only in the root modes.
      {{"--stdio", "extra"}, 1000, std::nullopt, Mode::kUserBroker, ""},
      {{"--source", "/p.deb"}, 1000, std::nullopt, Mode::kUserBroker, ""},  // ignored
      {{"--stdio=maybe"}, 1000, 2, Mode::kUserBroker, ""},
      {{"--unknown"}, 1000, 2, Mode::kUserBroker, ""},
      {{"---stdio"}, 1000, 2, Mode::kUserBroker, ""},
      {{"--source"}, 0, 2, Mode::kUserBroker, ""},
      {{"-h"}, 1000, 0, Mode::kUserBroker, ""},
      {{"-help"}, 1000, 0, Mode::kUserBroker, ""},
      // The root modes: one exact command line each, run by root.
      {{"--physical-worker"}, 0, std::nullopt, Mode::kPhysicalWorker, ""},
      {{"--install-update", "--source", "/tmp/p.deb"},
       0,
       std::nullopt,
       Mode::kInstaller,
       "/tmp/p.deb"},
      {{"--physical-worker"}, 1000, 2, Mode::kUserBroker, ""},
      {{"--install-update", "--source", "/p"}, 1000, 2, Mode::kUserBroker, ""},
      // Anything else that names a root mode, in whatever form, is a usage error.
      {{"--install-update", "--install-update=0"}, 0, 2, Mode::kUserBroker, ""},
      {{"--install-update", "--install-update=false", "--physical-worker=true"},
       0,
       2,
       Mode::kUserBroker,
       ""},
      {{"--install-update", "-source=/tmp/p.deb"}, 0, 2, Mode::kUserBroker, ""},
      {{"--install-update", "--source", "/p", "--source", "/q"}, 0, 2, Mode::kUserBroker, ""},
      {{"--install-update", "--source", "/p", "extra"}, 0, 2, Mode::kUserBroker, ""},
      {{"--source", "/p", "--install-update"}, 0, 2, Mode::kUserBroker, ""},
      {{"--install-update"}, 0, 2, Mode::kUserBroker, ""},
      {{"-physical-worker"}, 0, 2, Mode::kUserBroker, ""},
      {{"-physical-worker=true"}, 0, 2, Mode::kUserBroker, ""},
      {{"--physical-worker=false"}, 0, 2, Mode::kUserBroker, ""},
      {{"--stdio", "--physical-worker"}, 0, 2, Mode::kUserBroker, ""},
      {{"--physical-worker", "--install-update"}, 0, 2, Mode::kUserBroker, ""},
      {{"--physical-worker", "extra"}, 0, 2, Mode::kUserBroker, ""},
      {{"--physical-worker", "--", "extra"}, 0, 2, Mode::kUserBroker, ""},
      {{"--physical-worker", "--"}, 0, 2, Mode::kUserBroker, ""},
      // A root option's name after the options have ended is a trailing argument, ignored.
      {{"--stdio", "--", "--physical-worker"}, 0, std::nullopt, Mode::kUserBroker, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // The expectations below are shared by all rows, so this trace is what identifies a failing
    // one, for example "--source euid 0".
    SCOPED_TRACE(line + "euid " + std::to_string(c.euid));
    ModeChoice got = ChooseMode(c.args, c.euid);
    EXPECT_EQ(got.exit_code, c.exit_code);
    // main returns on an exit code before it looks at the mode, so mode and source matter only
    // without one.
    if (!c.exit_code) {
      EXPECT_EQ(got.mode, c.mode);
      EXPECT_EQ(got.source, c.source);
    }
  }
}

}  // namespace
}  // namespace lumitrove::broker
