// The update banner and the profile tab's update card over a real update controller, walked to
// each stage on scripted update servers.
#include "app/screens/update/update_card.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/screens/testing/update_rig.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using testing::UpdateRig;
using testing::UpdateRigOptions;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::Descendant;

// Shared by the tester's starting size, the resize to other widths and the gap arithmetic: a card
// whose bottom is at 673 stands 760 - 673 = 87 above the window's bottom.
constexpr double kWindowHeight = 760;

// One tester lives through a whole test while the rig behind it is replaced by each call of Rig.
// The usual order is Rig, then Show, then taps, each followed by Settle. The views hold a bare
// pointer into the rig's controller, so a rig may only go once no view is mounted on it.
class UpdateViewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  }
  void TearDown() override { Clear(); }

  // A new controller on its way to `stage`; the view shown before it is taken down.
  AppUpdateController& Rig(AppUpdateStage stage, UpdateRigOptions options = {}) {
    // The mounted view still points at the old rig's controller, so it has to leave the tree
    // before the assignment below destroys that rig. A controller reference from an earlier Rig
    // call is dead from here on.
    Clear();
    rig_ = std::make_unique<UpdateRig>(options);
    // This only sets the controller on its way. The answers that carry it there arrive while Show
    // pumps, so a test looks at the stage after Show, not straight after Rig.
    rig_->Head(stage);
    return rig_->controller();
  }

  // The order matters: the empty box unmounts the views first, then the rig is closed, and the
  // pump after Close gives work still queued a turn while the rig exists. Rig and TearDown both
  // call this, so it may find no rig and then just empties the tree.
  void Clear() {
    tester_.PumpWidget(ui::SizedBox{});
    tester_.Pump();
    if (!rig_) return;
    rig_->Close();
    tester_.Pump();
    rig_.reset();
  }

  // `view` in the application's frame, with the window's media changed by `media`.
  void Show(ui::WidgetRef view, std::function<void(ui::MediaData&)> media = {}) {
    // The view and the media change are captured by value, because the builders are kept in the
    // tree and can run again after Show has returned.
    tester_.PumpWidget(AppThemeScope{
        .child = ui::App{.home = [view, media](ui::BuildContext&) -> ui::WidgetRef {
          // The extra Builder supplies a context below App, so the media data read there is what
          // App's subtree sees. The changed copy then overrides it for the view alone.
          return ui::Builder{[view, media](ui::BuildContext& context) -> ui::WidgetRef {
            ui::MediaData data = ui::MediaQuery::Of(context);
            if (media) media(data);
            return ui::MediaQuery{.data = data, .child = view};
          }};
        }}});
    Settle();
  }

  // The broker's and the servers' answers, and the cross-fade. A download of unknown share
  // animates for good, so this pumps a fixed time.
  void Settle() {
    // Twelve steps of 50 ms make 600 ms in total. Several short pumps let an answer that arrives
    // in one frame trigger the next request or rebuild in a later one.
    for (int i = 0; i < 12; ++i) tester_.Pump(50ms);
  }

  // The search stays inside the banner's card, so the same words elsewhere on screen, such as in
  // the profile card shown beside it, do not count.
  bool InCard(const std::string& text) const {
    return tester_.Exists(Descendant(ByKey(kCompactUpdateCardKey), ByText(text)));
  }

  ui::testing::WidgetTester tester_{{420, kWindowHeight}};
  std::unique_ptr<UpdateRig> rig_;
};

TEST_F(UpdateViewsTest, EachStageShowsItsTitleSubtitleAndAction) {
  struct Case {
    const char* name;
    AppUpdateStage stage;
    UpdateRigOptions options;
    std::string title;
    std::optional<std::string> subtitle;  // none: the controller's failure text
    // The button's label when `button` is set, otherwise the plain status text in the button's
    // place.
    std::string action;
    bool button;
    bool dismissible;
  };
  // Options not named keep their defaults, so each of these differs from the plain rig in one
  // respect.
  const UpdateRigOptions unsized{.size_known = false};
  const UpdateRigOptions mandatory{.mandatory = true};
  const std::vector<Case> cases = {
      {"available",
       AppUpdateStage::kAvailable,
       {},
       "Доступно обновление 1.2.63",
       "8.5 МБ",
       "Обновить",
       true,
       true},
      {"available, no size", AppUpdateStage::kAvailable, unsized, "Доступно обновление 1.2.63",
       "Готово к установке", "Обновить", true, true},
      {"available, mandatory", AppUpdateStage::kAvailable, mandatory, "Доступно обновление 1.2.63",
       "8.5 МБ", "Обновить", true, false},
      {"downloading",
       AppUpdateStage::kDownloading,
       {},
       "Скачиваем обновление 1.2.63",
       "8.5 МБ",
       "0%",
       false,
       false},
      {"downloading, no size", AppUpdateStage::kDownloading, unsized, "Скачиваем обновление 1.2.63",
       "Загружаем deb-пакет", "0%", false, false},
      {"downloading, two fifths in",
       AppUpdateStage::kDownloading,
       {.download_stalls = true},
       "Скачиваем обновление 1.2.63",
       "8.5 МБ",
       "40%",
       false,
       false},
      {"downloaded",
       AppUpdateStage::kDownloaded,
       {},
       "Обновление готово 1.2.63",
       "8.5 МБ",
       "Установить",
       true,
       true},
      {"downloaded, no size", AppUpdateStage::kDownloaded, unsized, "Обновление готово 1.2.63",
       "Готово к установке", "Установить", true, true},
      {"installing",
       AppUpdateStage::kInstalling,
       {},
       "Откройте установщик 1.2.63",
       "Подтвердите установку в Linux",
       "Ожидаем",
       false,
       false},
      {"error",
       AppUpdateStage::kError,
       {},
       "Не удалось обновиться 1.2.63",
       std::nullopt,
       "Повторить",
       true,
       true},
      {"error, mandatory", AppUpdateStage::kError, mandatory, "Не удалось обновиться 1.2.63",
       std::nullopt, "Повторить", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppUpdateController& controller = Rig(c.stage, c.options);
    Show(AppUpdateBanner{.controller = &controller});
    // A rig that did not reach the stage stops the test here, before the text checks could blame
    // the card for it.
    ASSERT_EQ(controller.stage(), c.stage);
    ASSERT_TRUE(tester_.Exists(ByKey(kCompactUpdateCardKey)));
    EXPECT_TRUE(InCard(c.title));
    // Only the error cases leave the subtitle open. If the controller had no detail either, this
    // would become an empty string, which the next check rejects.
    const std::string subtitle = c.subtitle.value_or(controller.detail().value_or(""));
    EXPECT_FALSE(subtitle.empty());
    EXPECT_TRUE(InCard(subtitle)) << subtitle;
    // A button carries its label inside; a plain status is the action's text itself.
    const ui::testing::Finder action = ByKey(kUpdateActionKey);
    // The conditional binds looser than &&, so both tests after the colon belong to the status
    // case: the text must exist, and it must not lie beneath the keyed action.
    EXPECT_TRUE(c.button ? tester_.Exists(Descendant(action, ByText(c.action)))
                         : tester_.Exists(ByText(c.action)) &&
                               !tester_.Exists(Descendant(action, ByText(c.action))));
    EXPECT_EQ(tester_.Exists(ByKey(kUpdateDismissKey)), c.dismissible);
    if (c.dismissible) {
      EXPECT_GE(tester_.RectOf(ByKey(kUpdateDismissKey)).width(), 44);
    }
  }

  // Nothing to offer: the banner is empty.
  AppUpdateController& latest = Rig(AppUpdateStage::kAvailable, {.latest = true});
  Show(AppUpdateBanner{.controller = &latest});
  EXPECT_EQ(latest.stage(), AppUpdateStage::kIdle);
  EXPECT_FALSE(tester_.Exists(ByKey(kCompactUpdateCardKey)));
}

TEST_F(UpdateViewsTest, TheBannersActionsTakeTheUpdateThroughItsSteps) {
  AppUpdateController& controller = Rig(AppUpdateStage::kAvailable);
  Show(AppUpdateBanner{.controller = &controller});
  // One Settle is long enough for the whole scripted download, so the test sees kDownloaded next
  // without stopping at kDownloading.
  tester_.Tap(ByKey(kUpdateActionKey));
  Settle();
  EXPECT_EQ(controller.stage(), AppUpdateStage::kDownloaded);
  EXPECT_TRUE(InCard("Обновление готово 1.2.63"));
  tester_.Tap(ByKey(kUpdateActionKey));
  Settle();
  EXPECT_EQ(controller.stage(), AppUpdateStage::kInstalling);
  EXPECT_TRUE(InCard("Ожидаем"));

  // A failed download's "Повторить" checks again, by force.
  AppUpdateController& failed = Rig(AppUpdateStage::kError);
  Show(AppUpdateBanner{.controller = &failed});
  // Counted after Show, so that the checks made on the way to the error are left out and the tap
  // accounts for exactly one more.
  const int checks = rig_->checks();
  tester_.Tap(ByKey(kUpdateActionKey));
  Settle();
  EXPECT_EQ(rig_->checks(), checks + 1);
  EXPECT_EQ(failed.stage(), AppUpdateStage::kAvailable);
  EXPECT_TRUE(InCard("Доступно обновление 1.2.63"));
}

TEST_F(UpdateViewsTest, APostponedUpdateReturnsWithAManualCheckFromTheProfileCard) {
  AppUpdateController& controller = Rig(AppUpdateStage::kAvailable);
  Show(ui::Column{.children = {ProfileUpdateCard{.controller = &controller},
                               AppUpdateBanner{.controller = &controller}}});
  EXPECT_TRUE(tester_.Exists(ByText("Версия 1.1.54")));
  tester_.Tap(ByKey(kUpdateDismissKey));
  Settle();
  EXPECT_TRUE(controller.postponed());
  EXPECT_FALSE(tester_.Exists(ByKey(kCompactUpdateCardKey)));

  // With answers held back the check stays in progress through Settle; otherwise it would finish
  // there and the busy label could not be observed.
  rig_->HoldChecks();
  tester_.Tap(ByKey(kProfileUpdateCheckKey));
  Settle();
  EXPECT_TRUE(tester_.Exists(Descendant(ByKey(kProfileUpdateCheckKey), ByText("Проверяем…"))));
  // Inactive while the check runs.
  const int checks = rig_->checks();
  tester_.Tap(ByKey(kProfileUpdateCheckKey));
  Settle();
  EXPECT_EQ(rig_->checks(), checks);
  rig_->ReleaseChecks();
  Settle();
  // The finished check lifts the postponement, which is what brings the banner back without a new
  // controller.
  EXPECT_FALSE(controller.postponed());
  EXPECT_TRUE(InCard("Доступно обновление 1.2.63"));
  EXPECT_TRUE(
      tester_.Exists(Descendant(ByKey(kProfileUpdateCheckKey), ByText("Проверить обновления"))));
}

TEST_F(UpdateViewsTest, TheProfileCardChecksByHandAndSaysWhenNothingIsNew) {
  AppUpdateController& controller = Rig(AppUpdateStage::kAvailable, {.latest = true});
  Show(ProfileUpdateCard{.controller = &controller});
  const int checks = rig_->checks();
  tester_.Tap(ByKey(kProfileUpdateCheckKey));
  Settle();
  EXPECT_EQ(rig_->checks(), checks + 1);
  EXPECT_TRUE(tester_.Exists(ByText("У вас последняя версия")));

  // While a download runs the check is not offered.
  AppUpdateController& downloading = Rig(AppUpdateStage::kDownloading);
  Show(ProfileUpdateCard{.controller = &downloading});
  const int before = rig_->checks();
  tester_.Tap(ByKey(kProfileUpdateCheckKey));
  Settle();
  EXPECT_EQ(rig_->checks(), before);
  // The tap must leave the running download alone as well as start no check.
  EXPECT_EQ(downloading.stage(), AppUpdateStage::kDownloading);
}

TEST_F(UpdateViewsTest, WithoutTheInstalledVersionTheCardSaysSoAndChecksFail) {
  AppUpdateController& controller = Rig(AppUpdateStage::kAvailable, {.version_unknown = true});
  Show(ui::Column{.children = {ProfileUpdateCard{.controller = &controller},
                               AppUpdateBanner{.controller = &controller}}});
  EXPECT_TRUE(tester_.Exists(ByText("Версия недоступна")));
  EXPECT_FALSE(tester_.Exists(ByKey(kCompactUpdateCardKey)));
  tester_.Tap(ByKey(kProfileUpdateCheckKey));
  Settle();
  EXPECT_TRUE(
      tester_.Exists(ByText("Не удалось проверить обновления. Проверьте интернет и повторите")));
  // The failure message appears in addition to the version line and does not replace it.
  EXPECT_TRUE(tester_.Exists(ByText("Версия недоступна")));
}

TEST_F(UpdateViewsTest, TheHostPlacesTheBannerAndTellsTheScreensItsRoom) {
  struct Case {
    const char* name;
    double bottom_inset;
    double bottom_lift;
    double text_scale;
    double keyboard;
    bool offered;
    std::optional<double> banner_gap;  // above the window's bottom; none: no banner
    double padding;
  };
  // With a bar the gap is inset + lift + 8: 72 + 7 + 8 = 87 and 80 + 29 + 8 = 117. Without a bar
  // the lift is ignored and the gap is 12. The padding ignores the bar and follows the text scale,
  // 120 * 1.5 = 180, and is 0 whenever the banner is absent.
  const std::vector<Case> cases = {
      {"above the shell's bar", 72, 7, 1, 0, true, 87, 120},
      {"above a taller bar standing higher", 80, 29, 1, 0, true, 117, 120},
      {"no bar", 0, 7, 1, 0, true, 12, 120},
      {"larger text", 0, 7, 1.5, 0, true, 12, 180},
      {"keyboard open", 72, 7, 1, 300, true, std::nullopt, 0},
      {"nothing offered", 72, 7, 1, 0, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppUpdateController& controller =
        Rig(AppUpdateStage::kAvailable, {.size_known = true, .latest = !c.offered});
    // Starts at -1, which no case expects, so content that was never built cannot pass for a
    // padding of 0.
    auto padding = std::make_shared<double>(-1);
    const ui::WidgetRef content = ui::Builder{[padding](ui::BuildContext& context) {
      *padding = AppUpdateOverlayScope::PaddingOf(context);
      return ui::WidgetRef(ui::SizedBox{});
    }};
    Show(GlobalAppUpdateHost{.controller = &controller,
                             .child = content,
                             .bottom_inset = c.bottom_inset,
                             .bottom_lift = c.bottom_lift},
         [&c](ui::MediaData& media) {
           media.text_scale = c.text_scale;
           media.view_insets.bottom = c.keyboard;
         });
    EXPECT_EQ(*padding, c.padding);
    // Fatal on a mismatch, so the card is measured below only when it is there.
    ASSERT_EQ(tester_.Exists(ByKey(kCompactUpdateCardKey)), c.banner_gap.has_value());
    if (c.banner_gap) {
      const ui::Rect card = tester_.RectOf(ByKey(kCompactUpdateCardKey));
      EXPECT_DOUBLE_EQ(kWindowHeight - card.bottom, *c.banner_gap);
      EXPECT_DOUBLE_EQ(card.left, 16);
    }
  }
}

TEST_F(UpdateViewsTest, ANarrowCardPutsTheActionUnderTheTitle) {
  struct Case {
    double width;  // the banner alone fills the window
    bool two_rows;
  };
  // 320 is wide enough although the room inside the card's padding is not.
  for (const Case& c : {Case{300, true}, Case{320, false}, Case{420, false}}) {
    SCOPED_TRACE(c.width);
    // Set before the view is shown, so that its first layout already has this width.
    tester_.SetSize({c.width, kWindowHeight});
    AppUpdateController& controller = Rig(AppUpdateStage::kAvailable);
    Show(AppUpdateBanner{.controller = &controller});
    const ui::Rect title = tester_.RectOf(ByText("Доступно обновление 1.2.63"));
    const ui::Rect action = tester_.RectOf(ByKey(kUpdateActionKey));
    // Side by side, the action starts above the title's bottom edge; in two rows it starts at or
    // below it. Comparing with the flag checks both outcomes.
    EXPECT_EQ(action.top >= title.bottom, c.two_rows);
  }
}

}  // namespace
}  // namespace lumitrove::app
