// The profile tab's traffic line: read at once and every 2 seconds on the virtual clock for as
// long as the tab lives, from a scripted tunnel side whose answers the test gives.
#include "app/screens/shell/profile_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/gateways/native_vpn_controller.h"
#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "rpc/wire_names.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::Descendant;

class ProfileTrafficTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  }
  void SetUp() override {
    vpn_.On("status",
            [this](const ui::Value&, ui::MethodResponder r) { reads_.push_back(std::move(r)); });
  }
  void TearDown() override {
    for (ui::MethodResponder& r : reads_) {
      if (!r.answered()) r.NotImplemented();
    }
    tester_.PumpWidget(ui::SizedBox{});
    tester_.Pump();
  }

  void ShowTab() {
    tester_.PumpWidget(AppThemeScope{.child = ui::App{.home = [this](ui::BuildContext&) {
                                       return ui::WidgetRef(
                                           ProfileScreen{.session = {}, .messenger = &pair_.app()});
                                     }}});
    tester_.Pump();
  }

  // Answers the oldest unanswered read.
  void Answer(const std::string& stage, int64_t rx, int64_t tx) {
    for (ui::MethodResponder& r : reads_) {
      if (r.answered()) continue;
      r.Success(ui::ValueMap{{"stage", stage}, {"detail", ""}, {"rxBytes", rx}, {"txBytes", tx}});
      tester_.Pump();
      return;
    }
    ADD_FAILURE() << "no read is waiting";
  }
  void FailRead() {
    for (ui::MethodResponder& r : reads_) {
      if (r.answered()) continue;
      r.Error("vpn_status_failed", "Не удалось прочитать состояние");
      tester_.Pump();
      return;
    }
    ADD_FAILURE() << "no read is waiting";
  }

  bool TrafficShows(const std::string& text) const {
    return tester_.Exists(Descendant(ByKey(kProfileTrafficKey), ByText(text)));
  }

  ui::testing::WidgetTester tester_{{420, 900}};
  ui::testing::MessengerPair pair_{ui::testing::PostTo(tester_.scheduler())};
  ui::testing::ScriptedChannel vpn_{pair_.host(), rpc::kVpnChannel};
  std::vector<ui::MethodResponder> reads_;
};

TEST_F(ProfileTrafficTest, ReadsAtOnceThenEveryTwoSecondsWithoutStackingSlowReads) {
  ShowTab();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_TRUE(TrafficShows("0 Б"));
  Answer("connected", 1024, 512);
  EXPECT_TRUE(TrafficShows("1,5 КБ"));

  tester_.Pump(1900ms);
  EXPECT_EQ(reads_.size(), 1u);
  tester_.Pump(100ms);
  ASSERT_EQ(reads_.size(), 2u);

  // A failed read keeps what was shown.
  FailRead();
  EXPECT_TRUE(TrafficShows("1,5 КБ"));

  // A read the tunnel side is slow to answer is not joined by more of the same.
  tester_.Pump(2s);
  ASSERT_EQ(reads_.size(), 3u);
  tester_.Pump(6s);
  EXPECT_EQ(reads_.size(), 3u);
  // A failed connect's status still carries what its device counted: no tunnel is up.
  Answer("error", 266, 512);
  EXPECT_TRUE(TrafficShows("0 Б"));
  tester_.Pump(2s);
  EXPECT_EQ(reads_.size(), 4u);
  Answer("disconnected", 0, 0);
  EXPECT_TRUE(TrafficShows("0 Б"));
}

TEST_F(ProfileTrafficTest, LeavingTheTabStopsTheReadsAndDropsTheOneUnderway) {
  ShowTab();
  Answer("connected", 2048, 0);
  tester_.Pump(2s);
  ASSERT_EQ(reads_.size(), 2u);

  // The tab goes while its second read is still out.
  tester_.PumpWidget(ui::SizedBox{});
  tester_.Pump();
  Answer("connected", 4096, 0);
  tester_.Pump(20s);
  EXPECT_EQ(reads_.size(), 2u);

  // A new tab starts over and never shows the late answer.
  ShowTab();
  EXPECT_EQ(reads_.size(), 3u);
  EXPECT_TRUE(TrafficShows("0 Б"));
}

}  // namespace
}  // namespace lumitrove::app
