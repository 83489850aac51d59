/*
 * Runs RequestAccountPage against a scripted host at the other end of a messenger pair, and checks
 * the wording shown on failure. Delivery goes through a manual loop, so each channel test scripts
 * the host's reply or leaves it out, sends the request, runs the loop and only then reads the
 * outcome.
 */
#include "app/design/account_page.h"

#include <gtest/gtest.h>

#include "ui/async/testing/outcome.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

using ui::testing::ManualLoop;
using ui::testing::MessengerPair;
using ui::testing::ScriptedChannel;

class AccountPageTest : public ::testing::Test {
 protected:
  // The order of these members matters: pair_ is built from loop_ and links_ from pair_, and
  // destruction runs in reverse.
  ManualLoop loop_;
  MessengerPair pair_{loop_.Poster()};
  ScriptedChannel links_{pair_.host(), "lumitrove/links"};
};

TEST_F(AccountPageTest, OpenedPageCompletesWithTrue) {
  links_.Reply("openAccount", ui::Value());
  ui::Future<bool> opened = RequestAccountPage(pair_.app());
  loop_.RunAll();
  EXPECT_TRUE(ui::testing::OutcomeOf(opened));
  ASSERT_EQ(links_.calls().size(), 1u);
  EXPECT_EQ(links_.calls()[0].method, "openAccount");
}

TEST_F(AccountPageTest, EveryFailureOfTheCallCompletesWithFalse) {
  links_.Fail("openAccount", "browser_unavailable", "Не удалось открыть браузер");
  ui::Future<bool> refused = RequestAccountPage(pair_.app());
  loop_.RunAll();
  EXPECT_FALSE(ui::testing::OutcomeOf(refused));

  ScriptedChannel silent(pair_.host(), "lumitrove/links");  // no script: not implemented
  ui::Future<bool> unanswered = RequestAccountPage(pair_.app());
  loop_.RunAll();
  EXPECT_FALSE(ui::testing::OutcomeOf(unanswered));
  EXPECT_EQ(ui::testing::ErrorOf(unanswered), nullptr);
}

TEST(AccountPageTextTest, FailureTextNamesTheAccountPage) {
  EXPECT_EQ(AccountPageFailureText(), "Не удалось открыть браузер. Личный кабинет: " +
                                          std::string(PortalHost()) + "/account/");
  EXPECT_FALSE(PortalHost().empty());
  // The failure text appends "/account/" directly to the host, so the host must hold no slash.
  EXPECT_EQ(PortalHost().find('/'), std::string_view::npos);
}

}  // namespace
}  // namespace lumitrove::app
