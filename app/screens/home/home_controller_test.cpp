/*
 * Drives a HomeController through its public actions against a scripted native side, a real
 * registry and callbacks that record what they are asked, and checks what the screen would show.
 * Time is virtual: RunQueued lets continuations that are already due finish, and Advance moves the
 * clock so that the one-second status ticks, retries and timeouts fire. A test steers the native
 * side through its reply fields and hooks, and holds a call open with an uncompleted Completer
 * when it needs to see what happens in between. Selections saved through the callbacks land in the
 * registry that the controller reads, so a save can be followed from the tap back to the stored
 * library.
 */
#include "app/screens/home/home_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/scripted_home_side.h"
#include "ui/async/errors.h"
#include "ui/async/invoke_method.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Location;
using testing::Profile;
using testing::ScriptedHomeSide;

// Leaves the fields it does not set at their defaults, because several tests compare whole
// snapshots. Without a profile, profile_id stays empty, and that counts: a "disconnected" that
// names a profile is treated differently from the plain one when the screen holds its own connect
// error.
VpnConnectionSnapshot Stage(VpnConnectionStage stage, std::optional<std::string> profile = {},
                            std::string detail = "") {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  snapshot.profile_id = std::move(profile);
  return snapshot;
}

// The controller keeps references to native_ and registry_, so home_ is declared after them and
// must be gone before either is replaced. The callbacks are handed to the controller by value but
// capture the fixture, so changing a result or flag here after Start still affects the next call.
class HomeControllerTest : public ui::testing::VirtualTimeTest {
 protected:
  // Sets up three profiles with "a" selected and a catalogue with the same ids. Tests that loop
  // over cases call this again by hand to get the library and catalogue back; the logs, flags and
  // native hooks are not reset, so such a test must set or clear the ones it depends on.
  void SetUp() override {
    ClientLibrary library;
    library.profiles = {Profile("a"), Profile("b"), Profile("c")};
    library.selected_profile_id = "a";
    registry_.SetLibrary(library);
    native_.catalogue = {Location("a"), Location("b"), Location("c")};
    callbacks_.on_refresh_servers = [this] {
      log_.push_back("refresh");
      return refresh_result_;
    };
    callbacks_.on_before_ping = [this] {
      log_.push_back("before ping");
      return ui::MakeReadyFuture();
    };
    callbacks_.on_select_profile = [this](std::string id) {
      log_.push_back("select " + id);
      // The new library is prepared first but stored only on success. With select_fails_ set, the
      // attempt is still logged while the registry keeps the old selection.
      ClientLibrary updated = registry_.library().CopyWith({.selected_profile_id = id});
      if (select_fails_)
        return ui::MakeFailedFuture<void>(std::make_exception_ptr(ui::AppError("x", "y")));
      registry_.SetLibrary(updated);
      return ui::MakeReadyFuture();
    };
    callbacks_.on_remove_collection = [this](std::string id) {
      log_.push_back("remove " + id);
      return remove_result_;
    };
    callbacks_.show_notice = [this](std::string text) { notices_.push_back(std::move(text)); };
    callbacks_.confirm_removal = [this](RemovalConfirmation confirmation) {
      confirmations_.push_back(confirmation);
      return ui::MakeReadyFuture(confirm_answer_);
    };
  }
  // The controller goes first, then the queue runs, so that whatever its disposal left queued
  // finishes while the native side and the registry still exist.
  void TearDown() override {
    home_.reset();
    scheduler_.RunQueued();
    ui::testing::VirtualTimeTest::TearDown();
  }

  // Returns once everything that can complete without time passing has completed. With ready
  // replies that is the whole start-up; with a failing catalogue it is only the first attempt, and
  // the retries need Advance. The library revision starts at 1.
  HomeController& Start() {
    home_ = std::make_unique<HomeController>(native_, registry_, callbacks_, 1);
    home_->Start();
    scheduler_.RunQueued();
    return *home_;
  }
  // The ids in the order the screen lists them, that is after ranking, not in catalogue order.
  std::vector<std::string> Order() const {
    std::vector<std::string> ids;
    for (const LocationModel& l : home_->locations()) ids.push_back(l.profile_id);
    return ids;
  }
  // Throws for an id that is not listed, which fails the test at once. The reference points into
  // the controller's list, so use it before anything replaces that list.
  const LocationModel& At(const std::string& id) const {
    for (const LocationModel& l : home_->locations()) {
      if (l.profile_id == id) return l;
    }
    throw std::out_of_range(id);
  }
  // Probe replies are stamped with the controller's own clock, so that their times fit the run
  // being answered.
  Instant Now() const { return home_->now(); }

  ClientRuntimeRegistry registry_;
  ScriptedHomeSide native_;
  HomeCallbacks callbacks_;
  std::unique_ptr<HomeController> home_;
  std::vector<std::string> log_;
  std::vector<std::string> notices_;
  std::vector<RemovalConfirmation> confirmations_;
  // Ready by default; a test puts in a Completer's future to hold the sync open, or a failed
  // future to make it fail.
  ui::Future<void> refresh_result_ = ui::MakeReadyFuture();
  ui::Future<void> remove_result_ = ui::MakeReadyFuture();
  bool select_fails_ = false;
  bool confirm_answer_ = true;
};

// ---- start-up ----

TEST_F(HomeControllerTest, StartUpShowsTheTunnelAndTheLibrarySelection) {
  // The library selects "a" while the tunnel is connected to "b". The status is read before any
  // list exists, so there is no earlier selection on screen to protect and "b" is taken.
  native_.status_reply = Stage(VpnConnectionStage::kConnected, "b", "ok");
  HomeController& home = Start();
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kConnected);
  EXPECT_EQ(home.ShownLocation().profile_id, "b") << "the tunnel's profile wins on an empty list";
  EXPECT_FALSE(home.LoadingLocations());
  EXPECT_TRUE(home.StatusPolling());
  // The exact sequence matters: the network and the stored results are known before the list
  // arrives, and the single "status" shows that polling has not yet added a read of its own.
  EXPECT_THAT(native_.calls,
              ElementsAre("status", "physicalNetworkContext", "readPingCache", "fetchLocations"));
}

TEST_F(HomeControllerTest, AFailedFirstStatusReadStillLoadsTheList) {
  // Only the status read fails. Start-up must go on to the list, fall back to the library's
  // selection and still begin polling, or the screen could not recover.
  native_.on_status = [] {
    return ui::MakeFailedFuture<VpnConnectionSnapshot>(
        std::make_exception_ptr(ui::AppError("broker_gone", "")));
  };
  HomeController& home = Start();
  EXPECT_EQ(home.locations().size(), 3u);
  EXPECT_EQ(home.ShownLocation().profile_id, "a");
  EXPECT_EQ(home.snapshot(), VpnConnectionSnapshot::Disconnected());
  EXPECT_TRUE(home.StatusPolling());

  // Without the hook, reads are answered from status_reply again. The error names "a", the
  // selected profile, so it is not taken for another profile's error and is shown.
  native_.on_status = nullptr;
  native_.status_reply = Stage(VpnConnectionStage::kError, "a", "Сбой");
  scheduler_.Advance(1s);
  EXPECT_EQ(home.snapshot().detail, "Сбой") << "the next tick shows the stage";
}

TEST_F(HomeControllerTest, AFailingCatalogueIsRetriedAndReportedOnlyAtTheEnd) {
  struct Case {
    const char* name;
    VpnConnectionSnapshot status;
    VpnConnectionStage shown_after_last;
  } cases[] = {
      {"disconnected", VpnConnectionSnapshot::Disconnected(), VpnConnectionStage::kError},
      {"connected", Stage(VpnConnectionStage::kConnected, "a"), VpnConnectionStage::kConnected},
  };
  for (const Case& c : cases) {
    // The cases share one native side, so the library is set up again and the recorded calls are
    // cleared; otherwise the fetches of the first case would count in the second.
    SetUp();
    native_.calls.clear();
    native_.status_reply = c.status;
    native_.on_fetch = [] {
      return ui::MakeFailedFuture<std::vector<LocationModel>>(
          std::make_exception_ptr(ui::AppError("io", "")));
    };
    // Keep the status ticks out of the way: each would read the status again.
    native_.on_status = [this, &c] {
      // The start-up read gets the case's status. Once polling runs, each read gets a future that
      // nothing completes, so no tick can replace the error this test waits for.
      if (home_ && home_->StatusPolling()) return ui::Completer<VpnConnectionSnapshot>().future();
      return ui::MakeReadyFuture(c.status);
    };
    HomeController& home = Start();
    EXPECT_EQ(native_.count("fetchLocations"), 1) << c.name;
    EXPECT_NE(home.snapshot().stage, VpnConnectionStage::kError) << c.name;
    // The attempts come at 0 s, 2 s and 6 s: a wait of two seconds, then one of four. The 3999 ms
    // and 1 ms steps below pin the second wait to the millisecond.
    scheduler_.Advance(2s);
    EXPECT_EQ(native_.count("fetchLocations"), 2) << c.name;
    EXPECT_NE(home.snapshot().stage, VpnConnectionStage::kError) << c.name;
    scheduler_.Advance(3999ms);
    EXPECT_EQ(native_.count("fetchLocations"), 2) << c.name;
    scheduler_.Advance(1ms);
    EXPECT_EQ(native_.count("fetchLocations"), 3) << c.name;
    // Only a disconnected screen turns the last failure into an error. A working tunnel keeps
    // showing "connected", since a list that cannot be loaded says nothing about the tunnel.
    EXPECT_EQ(home.snapshot().stage, c.shown_after_last) << c.name;
    if (c.shown_after_last == VpnConnectionStage::kError) {
      EXPECT_EQ(home.snapshot().detail, "Не удалось обновить список серверов");
    }
    // Polling runs even though no list was ever loaded, so the tunnel's stage is still followed.
    EXPECT_TRUE(home.StatusPolling()) << c.name;
    home_.reset();
  }
}

TEST_F(HomeControllerTest, ARevisionChangeDuringALoadDiscardsIt) {
  HomeController& home = Start();
  ui::Completer<std::vector<LocationModel>> slow;
  // The hook is removed right after the first revision change, so that load must ask for the list
  // within the call itself to be the one left waiting. The load for revision 3 then reads the
  // catalogue.
  native_.on_fetch = [&slow] { return slow.future(); };
  home.LibraryRevisionChanged(2);
  native_.on_fetch = nullptr;
  native_.catalogue = {Location("c")};
  home.LibraryRevisionChanged(3);
  scheduler_.RunQueued();
  EXPECT_THAT(Order(), ElementsAre("c"));
  // The older load answers last. Its ticket is no longer the latest, so its "a" and "b" must not
  // replace the newer list.
  slow.Complete(std::vector<LocationModel>{Location("a"), Location("b")});
  scheduler_.RunQueued();
  EXPECT_THAT(Order(), ElementsAre("c"));
}

// ---- tunnel control ----

TEST_F(HomeControllerTest, ThePowerControlConnectsTheSelectedLocation) {
  HomeController& home = Start();
  // Holding the reply open keeps the screen's own action running, so the state between the tap and
  // the answer can be checked.
  ui::Completer<VpnConnectionSnapshot> reply;
  native_.on_connect = [&reply](LocationModel) { return reply.future(); };
  home.ToggleProtection();
  // Checked before the queue runs: the local stage must appear with the tap itself, not after the
  // selection is saved or the native side answers.
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kPreparing);
  EXPECT_EQ(home.snapshot().detail, "Готовим защищенный канал");
  EXPECT_TRUE(home.acting());
  EXPECT_FALSE(home.CanInterrupt());
  scheduler_.RunQueued();
  // The selection is saved before the connect call, even though "a" was already the library's
  // choice.
  EXPECT_THAT(log_, ElementsAre("select a"));
  ASSERT_EQ(native_.connected.size(), 1u);
  EXPECT_EQ(native_.connected[0].profile_id, "a");

  home.ToggleProtection();  // refused while the screen's own connect runs
  // Three ticks' worth of time. The status would say "disconnected" and wipe out the progress
  // shown, which is why ticks leave the stage alone during an action.
  scheduler_.Advance(3s);   // and no status tick replaces the local stage
  EXPECT_EQ(native_.count("disconnect"), 0);
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kPreparing);

  reply.Complete(Stage(VpnConnectionStage::kConnected, "a", "Подключено"));
  scheduler_.RunQueued();
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kConnected);
  EXPECT_FALSE(home.acting());
}

TEST_F(HomeControllerTest, ConnectPathFailuresShowOneText) {
  // The exception carries a message of its own, which must not reach the screen: both failures
  // show the same fixed text.
  const auto failure = std::make_exception_ptr(ui::AppError("x", "внутренняя"));
  struct Case {
    const char* name;
    bool select_fails;
    bool connect_fails;
  } cases[] = {{"saving the selection", true, false}, {"the connect call", false, true}};
  for (const Case& c : cases) {
    SetUp();
    select_fails_ = c.select_fails;
    native_.on_connect = [&](LocationModel) {
      return c.connect_fails ? ui::MakeFailedFuture<VpnConnectionSnapshot>(failure)
                             : ui::MakeReadyFuture(Stage(VpnConnectionStage::kConnected, "a"));
    };
    HomeController& home = Start();
    home.ToggleProtection();
    scheduler_.RunQueued();
    EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kError) << c.name;
    EXPECT_EQ(home.snapshot().detail, "Не удалось сохранить профиль или подключить VPN") << c.name;
    EXPECT_FALSE(home.acting()) << c.name;
    // A failed save stops the flow before the native call. The call counter runs on across the
    // cases, so the case that expects no connect has to come first.
    EXPECT_EQ(native_.count("connect"), c.select_fails ? 0 : 1) << c.name;
    home_.reset();
  }
}

TEST_F(HomeControllerTest, AnErrorWithDiagnosticsIsShownAndRetried) {
  VpnConnectionSnapshot failed = Stage(VpnConnectionStage::kError, "a", "Сервер не отвечает");
  // The smallest map that yields diagnostics. The assertion after it matters, because with empty
  // diagnostics the comparison below would pass without testing that they are kept.
  failed.diagnostics = ConnectionDiagnostics::FromNative(ui::ValueMap{{"schemaVersion", 1}});
  ASSERT_TRUE(failed.diagnostics);
  native_.on_connect = [&](LocationModel) { return ui::MakeReadyFuture(failed); };
  HomeController& home = Start();
  home.ToggleProtection();
  scheduler_.RunQueued();
  // Here the connect call succeeds and returns an error snapshot, so the whole snapshot is shown
  // as it came. The fixed text is only for calls that fail outright.
  EXPECT_EQ(home.snapshot(), failed);
  home.ToggleProtection();  // an error accepts a tap and connects again
  scheduler_.RunQueued();
  EXPECT_EQ(native_.count("connect"), 2);
}

TEST_F(HomeControllerTest, WithoutLocationsThePowerControlSaysSo) {
  native_.catalogue.clear();
  HomeController& home = Start();
  // With an empty list a placeholder stands in for the selected location, so the view has
  // something to draw; it must not be connected to.
  EXPECT_EQ(home.ShownLocation().profile_id, "no-active-server");
  home.ToggleProtection();
  EXPECT_EQ(home.snapshot().detail, "Нет активных серверов");
  EXPECT_EQ(native_.count("connect"), 0);
}

TEST_F(HomeControllerTest, ThePowerControlDisconnectsAndStaysQuietWhileDisconnecting) {
  native_.status_reply = Stage(VpnConnectionStage::kConnected, "a");
  HomeController& home = Start();
  ui::Completer<VpnConnectionSnapshot> reply;
  native_.on_disconnect = [&reply] { return reply.future(); };
  home.ToggleProtection();
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kDisconnecting);
  EXPECT_EQ(home.snapshot().detail, "Отключаем защищенный маршрут");
  home.ToggleProtection();
  // There is no queue run before this check: disconnecting has nothing to save first, so the
  // native call is made within the tap, unlike connecting. The second tap adds no call.
  EXPECT_EQ(native_.count("disconnect"), 1);
  reply.Complete(VpnConnectionSnapshot::Disconnected());
  scheduler_.RunQueued();
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kDisconnected);
  EXPECT_FALSE(home.acting());
}

TEST_F(HomeControllerTest, ABusyStageTheTunnelReportsCanBeInterrupted) {
  HomeController& home = Start();
  struct Case {
    VpnConnectionStage stage;
    bool can_interrupt;
    int disconnects_after_tap;
  } cases[] = {
      {VpnConnectionStage::kPreparing, true, 1},
      {VpnConnectionStage::kRouting, true, 1},
      {VpnConnectionStage::kConnecting, true, 1},  // the tunnel side re-establishing itself
      {VpnConnectionStage::kDisconnecting, true, 0},
  };
  // A running total, since the native side's counter is not reset between cases: it goes 1, 2, 3
  // and stays at 3. CanInterrupt is true for "disconnecting" as well, but a tap there has nothing
  // left to stop.
  int disconnects = 0;
  for (const Case& c : cases) {
    native_.status_reply = Stage(c.stage, "a");
    // One tick brings in the tunnel's stage. It is busy without an action of the screen, which is
    // the only situation in which CanInterrupt holds.
    scheduler_.Advance(1s);
    ASSERT_EQ(home.snapshot().stage, c.stage);
    EXPECT_EQ(home.CanInterrupt(), c.can_interrupt);
    EXPECT_FALSE(home.PingEnabled());
    home.ToggleProtection();
    scheduler_.RunQueued();
    disconnects += c.disconnects_after_tap;
    EXPECT_EQ(native_.count("disconnect"), disconnects) << VpnConnectionStageName(c.stage);
  }
}

TEST_F(HomeControllerTest, AFailedDisconnectLetsTheNextTickCorrectTheStage) {
  native_.status_reply = Stage(VpnConnectionStage::kConnected, "a");
  HomeController& home = Start();
  native_.on_disconnect = [] {
    return ui::MakeFailedFuture<VpnConnectionSnapshot>(
        std::make_exception_ptr(ui::AppError("x", "")));
  };
  home.ToggleProtection();
  scheduler_.RunQueued();
  // The action must end even when the call fails. While it lasted, ticks would not touch the stage
  // and "disconnecting" would stay on screen.
  EXPECT_FALSE(home.acting());
  scheduler_.Advance(1s);
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kConnected);
}

// ---- selection ----

TEST_F(HomeControllerTest, ChoosingALocationSwitchesOnlyWhileConnected) {
  HomeController& home = Start();
  // While disconnected, choosing a location only stores it; the tunnel is left alone.
  home.SelectProfile("b");
  scheduler_.RunQueued();
  EXPECT_THAT(log_, ElementsAre("select b"));
  EXPECT_EQ(native_.count("connect"), 0);

  native_.status_reply = Stage(VpnConnectionStage::kConnected, "b");
  scheduler_.Advance(1s);
  ui::Completer<VpnConnectionSnapshot> reply;
  native_.on_connect = [&reply](LocationModel) { return reply.future(); };
  home.SelectProfile("c");
  EXPECT_EQ(home.snapshot().detail, "Переключаем локацию");
  scheduler_.RunQueued();
  EXPECT_EQ(native_.count("connect"), 1);
  EXPECT_EQ(native_.count("disconnect"), 0) << "the tunnel switches without going down";
  EXPECT_EQ(native_.connected.back().profile_id, "c");

  // Refused because the running switch counts as an action. Accepting it would show a location
  // other than the one being connected.
  home.SelectProfile("a");  // refused while the switch is running
  EXPECT_EQ(home.ShownLocation().profile_id, "c");
}

TEST_F(HomeControllerTest, ASelectionThatCannotBeSavedSaysSo) {
  HomeController& home = Start();
  select_fails_ = true;
  home.SelectProfile("b");
  scheduler_.RunQueued();
  EXPECT_THAT(notices_, ElementsAre("Не удалось сохранить выбранную локацию"));
  // The choice stays on screen although the registry still holds "a", and the failure appears as a
  // notice, not as a tunnel error.
  EXPECT_EQ(home.ShownLocation().profile_id, "b");
}

TEST_F(HomeControllerTest, AnotherProfilesErrorIsNotShown) {
  HomeController& home = Start();
  home.SelectProfile("b");
  scheduler_.RunQueued();
  // The error names "a" while "b" is selected, so showing it would blame the wrong location.
  native_.status_reply = Stage(VpnConnectionStage::kError, "a", "Сбой A");
  scheduler_.Advance(1s);
  EXPECT_EQ(home.snapshot(), VpnConnectionSnapshot::Disconnected()) << "a tick keeps the stage";

  native_.status_reply = Stage(VpnConnectionStage::kError, "b", "Сбой B");
  scheduler_.Advance(1s);
  EXPECT_EQ(home.snapshot().detail, "Сбой B");
  home.SelectProfile("c");  // choosing another location clears the foreign error
  // The same rule applied on selection: the error belonged to "b", which was the selected location
  // until this call. It is cleared within the call, without waiting for a tick.
  EXPECT_EQ(home.snapshot(), VpnConnectionSnapshot::Disconnected());
}

TEST_F(HomeControllerTest, TheTunnelsProfileBecomesTheSelection) {
  HomeController& home = Start();
  // Something other than the screen brought the tunnel up with "c". The selection follows it and
  // is saved, so the library and the tunnel agree.
  native_.status_reply = Stage(VpnConnectionStage::kConnected, "c");
  scheduler_.Advance(1s);
  scheduler_.RunQueued();
  EXPECT_EQ(home.ShownLocation().profile_id, "c");
  EXPECT_THAT(log_, ElementsAre("select c"));
  EXPECT_EQ(registry_.library().selected_profile_id, "c");
  // The next tick reports "c" again, but it is now the selection, so nothing is saved a second
  // time.
  scheduler_.Advance(1s);
  EXPECT_THAT(log_, ElementsAre("select c")) << "persisted once";
}

TEST_F(HomeControllerTest, AStatusTickOvertakenByAConnectIsDiscarded) {
  HomeController& home = Start();
  ui::Completer<VpnConnectionSnapshot> slow_status;
  native_.on_status = [&slow_status] { return slow_status.future(); };
  // This tick started before the tap and holds the action ticket of that time. The connect takes a
  // newer one, so the late reply is dropped instead of overwriting "preparing".
  scheduler_.Advance(1s);  // the tick is waiting for its status
  native_.on_status = nullptr;
  ui::Completer<VpnConnectionSnapshot> connect;
  native_.on_connect = [&connect](LocationModel) { return connect.future(); };
  home.ToggleProtection();
  scheduler_.RunQueued();
  slow_status.Complete(Stage(VpnConnectionStage::kDisconnected, "a", "старый"));
  scheduler_.RunQueued();
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kPreparing);
}

TEST_F(HomeControllerTest, AHungStatusReadEndsItsTickAfterFourSeconds) {
  HomeController& home = Start();
  native_.on_status = [] { return ui::Completer<VpnConnectionSnapshot>().future(); };
  // Start-up makes read 1 and the tick at 1 s makes read 2, which hangs. The ticks at 2, 3 and 4 s
  // find it still running and skip; at 5 s it is given up after four seconds, and read 3 follows.
  scheduler_.Advance(1s);
  scheduler_.Advance(3s);
  EXPECT_EQ(native_.count("status"), 2) << "ticks do not overlap";
  scheduler_.Advance(1s);
  EXPECT_EQ(native_.count("status"), 3);
  EXPECT_EQ(home.snapshot(), VpnConnectionSnapshot::Disconnected());
}

// The native side refuses every status read once its link to the tunnel side is gone for good:
// the stage shown last must not stand, and the power control must not offer to disconnect. A
// read that is only late once leaves the stage as it was.
TEST_F(HomeControllerTest, AStatusTheNativeSideRefusesIsShownAsAnError) {
  native_.status_reply = Stage(VpnConnectionStage::kConnected, "a", "Туннель подключён");
  HomeController& home = Start();
  ASSERT_EQ(home.snapshot().stage, VpnConnectionStage::kConnected);

  // Only the read begun at 1 s hangs. The hook is gone before that read is given up, so later
  // ticks find the tunnel connected as before.
  native_.on_status = [] { return ui::Completer<VpnConnectionSnapshot>().future(); };
  scheduler_.Advance(1s);
  native_.on_status = nullptr;
  scheduler_.Advance(4s);
  EXPECT_EQ(home.snapshot().stage, VpnConnectionStage::kConnected) << "one late read is silent";

  native_.on_status = [] {
    // The refusal arrives as a PlatformError, and its message becomes the detail shown. This is
    // what separates it from a read that merely ran late.
    return ui::MakeFailedFuture<VpnConnectionSnapshot>(std::make_exception_ptr(
        ui::PlatformError("native_host_unavailable",
                          "Служба подключения недоступна. Перезапустите приложение.", {})));
  };
  scheduler_.Advance(1s);
  EXPECT_EQ(home.snapshot(), VpnConnectionSnapshot::Failed(
                                 "Служба подключения недоступна. Перезапустите приложение."));
  home.ToggleProtection();
  scheduler_.RunQueued();
  EXPECT_EQ(native_.count("disconnect"), 0);
  EXPECT_EQ(native_.count("connect"), 1) << "the power control offers to connect";
}

// A connect that could not reach the tunnel side is followed by the plain "disconnected" the
// native side answers when it cannot ask, whatever the tunnel showed before: the failure stays in
// view until the status shows anything else, or the user acts again.
TEST_F(HomeControllerTest, TheUsersOwnConnectErrorStaysUntilTheStatusMovesOn) {
  const VpnConnectionSnapshot refused =
      VpnConnectionSnapshot::Failed("Служба подключения недоступна");
  struct Case {
    const char* name;
    VpnConnectionSnapshot before;
    VpnConnectionSnapshot next;
  } cases[] = {
      {"another stage", VpnConnectionSnapshot::Disconnected(),
       Stage(VpnConnectionStage::kPreparing, std::nullopt, "Подготовка")},
      {"a status naming a profile", VpnConnectionSnapshot::Disconnected(),
       Stage(VpnConnectionStage::kDisconnected, "a", "Отключено")},
      {"after an earlier failure", Stage(VpnConnectionStage::kError, "a", "Сбой"),
       Stage(VpnConnectionStage::kError, "a", "Сбой")},
  };
  for (const Case& c : cases) {
    // Replaced in place, which is allowed only because the previous controller is already
    // destroyed: it held a reference to this object. SetUp must follow, since it fills the
    // catalogue again.
    native_ = ScriptedHomeSide();
    SetUp();
    native_.status_reply = c.before;
    native_.on_connect = [&](LocationModel) {
      // The status turns into the plain "disconnected" only when the connect is made, so start-up
      // still shows what the case had before.
      native_.status_reply = VpnConnectionSnapshot::Disconnected();
      return ui::MakeReadyFuture(refused);
    };
    HomeController& home = Start();
    ASSERT_EQ(home.snapshot(), c.before) << c.name;
    home.ToggleProtection();
    scheduler_.RunQueued();
    // Five ticks in a row answer the plain "disconnected", and none may replace the refusal.
    scheduler_.Advance(5s);
    EXPECT_EQ(home.snapshot(), refused) << c.name;
    // Anything that differs from the plain "disconnected" ends the hold: another stage, a
    // "disconnected" that names a profile, or the very error that was shown before the tap.
    native_.status_reply = c.next;
    scheduler_.Advance(1s);
    EXPECT_EQ(home.snapshot(), c.next) << c.name;
    home_.reset();
  }

  native_ = ScriptedHomeSide();
  SetUp();
  native_.on_connect = [&](LocationModel) { return ui::MakeReadyFuture(refused); };
  HomeController& home = Start();
  home.ToggleProtection();
  scheduler_.RunQueued();
  // Choosing a location drops the hold, so the next plain "disconnected" is shown again.
  home.SelectLocation(1);  // the user acts again
  scheduler_.Advance(1s);
  EXPECT_EQ(home.snapshot(), VpnConnectionSnapshot::Disconnected());
}

TEST_F(HomeControllerTest, PollingFollowsTheForeground) {
  HomeController& home = Start();
  home.LifecycleChanged(ui::AppLifecycleState::kPaused);
  EXPECT_FALSE(home.StatusPolling());
  // Counted as a difference, because start-up has already read the status.
  const int before = native_.count("status");
  scheduler_.Advance(5s);
  EXPECT_EQ(native_.count("status"), before);
  home.LifecycleChanged(ui::AppLifecycleState::kResumed);
  scheduler_.RunQueued();
  // Only the queue has run and no time has passed, so this read comes from resuming itself and not
  // from the timer's first interval.
  EXPECT_EQ(native_.count("status"), before + 1) << "one tick at once";
  EXPECT_TRUE(home.StatusPolling());
}

TEST_F(HomeControllerTest, TheNoticeTimerRunsOnlyWithASubscription) {
  HomeController& home = Start();
  EXPECT_FALSE(home.NoticeTimerRunning());
  Awg2DeviceSession session;
  registry_.SetLibrary(registry_.library().CopyWith({.awg2_session = session}));
  // The revision is the one the controller started with, so the timer follows the library's
  // session even when the number has not moved.
  home.LibraryRevisionChanged(1);
  EXPECT_TRUE(home.NoticeTimerRunning());
  home.LifecycleChanged(ui::AppLifecycleState::kHidden);
  EXPECT_FALSE(home.NoticeTimerRunning());
}

// ---- servers and groups ----

TEST_F(HomeControllerTest, RefreshingTheServersSyncsThenReloads) {
  HomeController& home = Start();
  ui::Completer<void> sync;
  refresh_result_ = sync.future();
  home.RefreshServers();
  EXPECT_TRUE(home.RefreshingServers());
  home.RefreshServers();
  EXPECT_THAT(log_, ElementsAre("refresh"));
  // The catalogue changes while the sync is still open. Seeing the new order afterwards proves the
  // list is loaded after the sync and not alongside it.
  native_.catalogue = {Location("c"), Location("b")};
  sync.Complete();
  scheduler_.RunQueued();
  EXPECT_FALSE(home.RefreshingServers());
  EXPECT_THAT(Order(), ElementsAre("c", "b"));

  refresh_result_ = ui::MakeFailedFuture<void>(std::make_exception_ptr(ui::AppError("x", "")));
  const int loads = native_.count("fetchLocations");
  home.RefreshServers();
  scheduler_.RunQueued();
  EXPECT_EQ(native_.count("fetchLocations"), loads) << "a failed sync skips the load";
  // The refreshing state must end on failure too, or RefreshServers would refuse every later
  // press.
  EXPECT_FALSE(home.RefreshingServers());
}

TEST_F(HomeControllerTest, RemovingAGroupAsksFirst) {
  HomeController& home = Start();
  LocationSubscriptionGroup subscription;
  subscription.id = "awg2:s1";
  subscription.title = "Lumitrove";
  subscription.is_subscription = true;
  subscription.removable = true;
  LocationSubscriptionGroup manual;
  manual.id = "manual:b";
  manual.title = "Дом";
  manual.removable = true;
  EXPECT_EQ(RemovalConfirmationFor(subscription),
            (RemovalConfirmation{"Удалить подписку?",
                                 "«Lumitrove» и её серверы будут удалены из приложения. Если "
                                 "подключение использует эту подписку, оно будет отключено."}));
  EXPECT_EQ(RemovalConfirmationFor(manual),
            (RemovalConfirmation{"Удалить конфигурацию?",
                                 "«Дом» будет удалена из приложения. Если она подключена, "
                                 "соединение будет отключено."}));

  // A dismissed dialog must leave no trace: the removal callback is not called at all.
  confirm_answer_ = false;
  home.RemoveCollection(manual);
  scheduler_.RunQueued();
  EXPECT_TRUE(log_.empty());

  confirm_answer_ = true;
  ui::Completer<void> removal;
  remove_result_ = removal.future();
  // Collapsed beforehand, so the check after the removal can show that the group's collapsed state
  // goes with it.
  home.ToggleGroup("manual:b");
  home.RemoveCollection(manual);
  scheduler_.RunQueued();
  EXPECT_EQ(home.RemovingGroupId(), "manual:b");
  home.RemoveCollection(subscription);
  // The two confirmations are both for the manual group, the dismissed one and the accepted one.
  // The second group is refused before its dialog is shown.
  EXPECT_EQ(confirmations_.size(), 2u) << "one removal at a time";
  const int loads = native_.count("fetchLocations");
  removal.Complete();
  scheduler_.RunQueued();
  EXPECT_FALSE(home.RemovingGroupId());
  EXPECT_FALSE(home.IsCollapsed("manual:b"));
  EXPECT_EQ(native_.count("fetchLocations"), loads + 1);

  // A failed removal gives a notice and frees the slot, so another group can be removed.
  remove_result_ = ui::MakeFailedFuture<void>(std::make_exception_ptr(ui::AppError("x", "")));
  home.RemoveCollection(subscription);
  scheduler_.RunQueued();
  EXPECT_THAT(notices_, ElementsAre("Не удалось удалить. Повторите попытку."));
  EXPECT_FALSE(home.RemovingGroupId());
}

// ---- ping runs ----

TEST_F(HomeControllerTest, APingRunMeasuresRanksAndStores) {
  native_.catalogue = {Location("a"), Location("b"), Location("w", "wg")};
  HomeController& home = Start();
  ui::Completer<std::optional<ui::Value>> reply;
  // Holding the reply keeps the run open, so the "checking" state and the refusals during a run
  // can be observed.
  native_.on_probe = [&reply](PingBatchRequest) { return reply.future(); };
  home.RefreshPing();
  scheduler_.RunQueued();
  EXPECT_TRUE(home.pinging());
  EXPECT_THAT(log_, ElementsAre("before ping"));
  ASSERT_EQ(native_.batches.size(), 1u);
  ASSERT_EQ(native_.batches[0].locations.size(), 2u) << "plain WireGuard is never probed";
  EXPECT_EQ(At("a").probe_state, PingProbeState::kChecking);
  EXPECT_EQ(At("w").probe_state, PingProbeState::kUnknown);

  // Nothing else runs meanwhile.
  home.RefreshPing();
  home.SelectProfile("b");
  home.ToggleProtection();
  const int statuses = native_.count("status");
  // Two ticks' worth of time without a status read: polling stands still while a run is out.
  scheduler_.Advance(2s);
  EXPECT_EQ(native_.count("status"), statuses);
  EXPECT_EQ(native_.batches.size(), 1u);
  EXPECT_EQ(home.ShownLocation().profile_id, "a");

  // "a" answers in 80 ms and "b" in 30 ms. The list becomes b, a, w, with the faster one
  // recommended and the unmeasured one last.
  reply.Complete(testing::ReachableReply(native_.batches[0], Now(), 0, {{"a", 80}, {"b", 30}}));
  scheduler_.RunQueued();
  EXPECT_FALSE(home.pinging());
  EXPECT_THAT(Order(), ElementsAre("b", "a", "w"));
  EXPECT_TRUE(At("b").recommended);
  EXPECT_EQ(At("a").ping_ms, 80);
  // The selected location has moved from first to second place, so the selection has to be found
  // again by profile and not kept by position.
  EXPECT_EQ(home.ShownLocation().profile_id, "a") << "the selection never follows the ranking";
  ASSERT_EQ(native_.written_caches.size(), 1u);
  const Json stored = Json::parse(native_.written_caches[0]);
  // Stored results are kept by network kind and then by profile id.
  EXPECT_EQ(stored["results"]["wifi"]["b"]["pingMs"], 30);
  // A run whose batches have all answered has nothing left to cancel.
  EXPECT_EQ(native_.count("cancelProbe"), 0);
}

TEST_F(HomeControllerTest, LargeCataloguesAreProbedInBatchesAndMerged) {
  native_.catalogue.clear();
  ClientLibrary library;
  for (int i = 0; i < 150; ++i) {
    library.profiles.push_back(Profile("p" + std::to_string(i)));
    native_.catalogue.push_back(Location("p" + std::to_string(i)));
  }
  registry_.SetLibrary(library);
  HomeController& home = Start();
  home.RefreshPing();
  scheduler_.RunQueued();
  // A batch holds at most 64 locations, so 150 make 64, 64 and 22. Each has its own request id, by
  // which a reply is matched to its batch.
  ASSERT_EQ(native_.batches.size(), 3u);
  EXPECT_EQ(native_.batches[0].locations.size(), 64u);
  EXPECT_EQ(native_.batches[2].locations.size(), 22u);
  EXPECT_NE(native_.batches[0].request_id, native_.batches[1].request_id);
  EXPECT_FALSE(home.pinging());
  for (const LocationModel& location : home.locations()) {
    EXPECT_EQ(location.probe_state, PingProbeState::kReachable) << location.profile_id;
  }
}

TEST_F(HomeControllerTest, AFailedOrForeignReplyLeavesTargetsUnchecked) {
  HomeController& home = Start();
  // Without these results the cases below would prove nothing, as the locations would be unchecked
  // anyway.
  home.RefreshPing();  // a first run stores results for every location
  scheduler_.RunQueued();
  ASSERT_EQ(At("a").probe_state, PingProbeState::kReachable);
  struct Case {
    const char* name;
    std::function<std::optional<ui::Value>(const PingBatchRequest&)> reply;
  } cases[] = {
      {"no reply", [](const PingBatchRequest&) { return std::optional<ui::Value>(); }},
      {"another request",
       [this](const PingBatchRequest& batch) {
         PingBatchRequest other = batch;
         // Complete and reachable in every respect except the request id, so only that comparison
         // can reject it.
         other.request_id = "someone-else";
         return std::optional<ui::Value>(testing::ReachableReply(other, Now()));
       }},
  };
  for (const Case& c : cases) {
    native_.on_probe = [&c](PingBatchRequest batch) { return ui::MakeReadyFuture(c.reply(batch)); };
    home.RefreshPing();
    scheduler_.RunQueued();
    for (const LocationModel& location : home.locations()) {
      EXPECT_EQ(location.probe_state, PingProbeState::kUnknown) << c.name;
      EXPECT_FALSE(location.ping_ms) << c.name;
    }
    const Json stored = Json::parse(native_.written_caches.back());
    // The new run has already given up the earlier results of its targets. A failed reply must not
    // leave the old times in the store, where they would come back at the next start.
    EXPECT_EQ(stored["results"]["wifi"], Json::object()) << c.name << ": the old results are gone";
  }
}

TEST_F(HomeControllerTest, ANetworkChangeDuringARunAppliesNothing) {
  HomeController& home = Start();
  home.RefreshPing();
  scheduler_.RunQueued();
  ASSERT_EQ(At("a").probe_state, PingProbeState::kReachable);
  const std::size_t writes = native_.written_caches.size();
  native_.on_probe = [this](PingBatchRequest batch) {
    // The id stays the same and only the transport changes, while the batch is out. The network
    // therefore counts as the same only if both match; the reply was measured under the old one
    // and is thrown away.
    native_.context = {"net-1", NetworkTransportKind::kEthernet};  // Wi-Fi to cable
    return ui::MakeReadyFuture(std::optional<ui::Value>(testing::ReachableReply(batch, Now())));
  };
  home.RefreshPing();
  scheduler_.RunQueued();
  for (const LocationModel& location : home.locations()) {
    EXPECT_EQ(location.probe_state, PingProbeState::kUnknown);
    EXPECT_EQ(location.probe_network, NetworkTransportKind::kEthernet);
  }
  // The first run's results go as well, since they belong to the network that was left.
  EXPECT_TRUE(home.probes().cache().empty());
  EXPECT_EQ(native_.written_caches.size(), writes) << "nothing is stored for a moved run";
}

TEST_F(HomeControllerTest, AnUnidentifiedNetworkMeasuresNothing) {
  native_.context = {"unknown", NetworkTransportKind::kWifi};
  HomeController& home = Start();
  home.RefreshPing();
  scheduler_.RunQueued();
  scheduler_.Advance(3s);  // three attempts, 100 ms apart
  // One read at start-up, three attempts by the run, and one by each of the three ticks in the
  // three seconds after it: seven in all.
  EXPECT_EQ(native_.count("physicalNetworkContext"), 1 + 3 + 3);
  EXPECT_THAT(notices_, ElementsAre("Не удалось определить сеть. Повторите Пинг"));
  EXPECT_TRUE(native_.batches.empty());
  EXPECT_FALSE(home.pinging());
}

TEST_F(HomeControllerTest, DisposalDuringARunCancelsEveryBatch) {
  native_.catalogue.clear();
  // Seventy locations make two batches, of 64 and 6, so cancelling only the first or the last
  // would be noticed.
  for (int i = 0; i < 70; ++i) native_.catalogue.push_back(Location("p" + std::to_string(i)));
  HomeController& home = Start();
  native_.on_probe = [](PingBatchRequest) {
    return ui::Completer<std::optional<ui::Value>>().future();
  };
  home.RefreshPing();
  scheduler_.RunQueued();
  ASSERT_EQ(native_.batches.size(), 2u);
  int notified = 0;
  // Set only after the run has started, so the counter sees nothing but what disposal causes. The
  // listener captures a local variable and must not be called once the controller is gone.
  home.SetListener([&notified] { ++notified; });
  home_.reset();
  scheduler_.RunQueued();
  EXPECT_THAT(native_.cancelled,
              ElementsAre(native_.batches[0].request_id, native_.batches[1].request_id));
  EXPECT_EQ(notified, 0);
}

TEST_F(HomeControllerTest, StoredResultsShowAfterARestart) {
  HomeController& first = Start();
  first.RefreshPing();
  scheduler_.RunQueued();
  // Hands the last written text to the next controller, as a restart would. No run follows, so
  // anything measured that it shows comes from this text.
  native_.cache_text = native_.written_caches.back();
  home_.reset();
  native_.written_caches.clear();

  HomeController& second = Start();
  EXPECT_EQ(At("a").probe_state, PingProbeState::kReachable);
  EXPECT_EQ(At("a").ping_ms, 20);
  EXPECT_TRUE(second.locations()[0].recommended);

  // A changed configuration does not inherit its old result.
  native_.catalogue = {Location("a", "awg", 2, 'f'), Location("b"), Location("c")};
  second.LibraryRevisionChanged(5);
  scheduler_.RunQueued();
  EXPECT_EQ(At("a").probe_state, PingProbeState::kUnknown);
  EXPECT_EQ(At("b").ping_ms, 20);
}

TEST_F(HomeControllerTest, ResultsFromAnotherNetworkAreDroppedAtTheFirstTick) {
  HomeController& home = Start();
  home.RefreshPing();
  scheduler_.RunQueued();
  // Here the transport stays Wi-Fi and only the id changes. The status tick also reads the
  // network, so old results disappear within a second without a new run.
  native_.context = {"net-2", NetworkTransportKind::kWifi};
  scheduler_.Advance(1s);
  EXPECT_EQ(At("a").probe_state, PingProbeState::kUnknown);
  EXPECT_FALSE(At("a").ping_ms);
  EXPECT_TRUE(home.probes().cache().empty());
}

}  // namespace
}  // namespace lumitrove::app
