/*
 * Covers the renewal banner's width rule, its button and the texts of the settings controls. The
 * button test joins an app messenger to a scripted host channel on a manual loop, taps the button,
 * and then runs the loop and the widget clock in turn. What the host answered is judged only by
 * whether the failure text shows up in the widget tree.
 */
#include "app/design/subscription_cards.h"

#include <gtest/gtest.h>

#include "app/design/account_page.h"
#include "app/design/app_theme_scope.h"
#include "app/design/platform_messenger_scope.h"
#include "app/design/shared_controls.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/overlay.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByKey;
using ui::testing::ByLabel;
using ui::testing::ByText;
using ui::testing::ManualLoop;
using ui::testing::MessengerPair;
using ui::testing::ScriptedChannel;
using ui::testing::WidgetTester;

TEST(SubscriptionRenewalNoticeTest, ActionsStandInARowOnlyWithRoomAndSmallText) {
  struct Case {
    double width, text_scale;
    bool row;
  };
  // At text scale 1 the limit lies between 239 and 240, with 240 still a row. At width 400 a scale
  // of 17/12 (about 1.417) keeps the row and 1.5 breaks it, so large text alone is enough to stack
  // the parts.
  const Case cases[] = {
      {240, 1, true},
      {239, 1, false},
      {400, 17.0 / 12, true},
      {400, 1.5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubscriptionRenewalNotice::ActionsInRow(c.width, c.text_scale), c.row)
        << c.width << " at " << c.text_scale;
  }
}

// The renewal button through the real channel layer: the address to type appears only when the
// host could not open the browser.
TEST(SubscriptionRenewalNoticeTest, RenewShowsTheAddressOnlyWhenTheBrowserDidNotOpen) {
  enum class Host { kOpens, kFails, kNoHandler };
  struct Case {
    Host host;
    bool snack_bar;
  };
  const Case cases[] = {{Host::kOpens, false}, {Host::kFails, true}, {Host::kNoHandler, true}};
  for (const Case& c : cases) {
    ManualLoop loop;
    MessengerPair pair(loop.Poster());
    ScriptedChannel links(pair.host(), "lumitrove/links");
    // For kNoHandler neither line runs, so the call meets a channel with no scripted answer and
    // must end in the same text as a failure.
    if (c.host == Host::kOpens) links.Reply("openAccount", ui::Value());
    if (c.host == Host::kFails) links.Fail("openAccount", "browser_unavailable", "нет браузера");
    WidgetTester tester;
    tester.PumpWidget(PlatformMessengerScope{
        .messenger = &pair.app(),
        .child = ui::Messenger{
            .child = SubscriptionRenewalNotice{
                .presentation = {SubscriptionNoticeKind::kExpired, "Срок подписки истёк", {}}}}});
    tester.Tap(ByKey(ui::Key("subscription-renewal-action")));
    // Each round runs the posted work first and then pumps 300 ms, so a reply that arrives in one
    // round can still change the tree in the next.
    for (int i = 0; i < 4; ++i) {
      loop.RunAll();
      tester.Pump(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(tester.Exists(ByText(AccountPageFailureText())), c.snack_bar)
        << static_cast<int>(c.host);
    // One tap makes one call whatever the answer, so a silent retry after a failure would be
    // caught here.
    EXPECT_EQ(links.calls().size(), 1u);
  }
}

TEST(SettingsControlsTest, GearButtonHasItsTooltipAndTheHeaderItsTitle) {
  WidgetTester tester;
  tester.PumpWidget(ui::Column{.children = {SettingsIconButton{}, SettingsHeader{}}});
  EXPECT_TRUE(tester.Exists(ByLabel("Настройки")));
  EXPECT_TRUE(tester.Exists(ByText("Настройки")));
}

}  // namespace
}  // namespace lumitrove::app
