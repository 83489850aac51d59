/*
 * Drives the root controller against a scripted native side and subscription service. A test
 * stores a library, queues replies in `service_`, starts the root and then moves the scheduler's
 * virtual time, so that delays of seconds or minutes are checked to the millisecond without
 * waiting. Replies made with Held stop a request until the test completes it, which is how
 * overlapping work is observed. The outcome is read from the request counts, the saved libraries,
 * the library in memory and the messages the root showed.
 */
#include "app/root/app_root_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/parsing/awg_config_parser.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/root/library_revision.h"
#include "app/root/testing/root_native_side.h"
#include "ui/async/spawn.h"
#include "ui/async/testing/outcome.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ui::MethodResponder;
using ui::Value;
using ui::ValueMap;

// Holds the root under test and the messages it showed. A test that loops over cases calls Start
// once per case, so it disposes the previous root itself before the next one replaces it.
class AppRootTest : public RootNativeSideTest {
 protected:
  // The queued work runs after Dispose so that flows still holding the root can finish while the
  // scripted native side exists. Only then does the base class take it down.
  void TearDown() override {
    if (root_) root_->Dispose();
    scheduler_.RunQueued();
    RootNativeSideTest::TearDown();
  }

  void Start(bool foreground = true) {
    root_ = AppRootController::Create(pair_.app(), RootOptions());
    root_->SetMessageSink([this](const std::string& text, bool error) {
      // The error flag becomes a prefix of the text, so one comparison of the list checks wording,
      // kind, order and number.
      messages_.push_back((error ? "error: " : "") + text);
    });
    root_->Start(foreground);
    scheduler_.RunQueued();
  }

  std::vector<std::string> ProfileIds() const {
    std::vector<std::string> ids;
    for (const AwgClientProfile& p : root_->library().profiles) ids.push_back(p.id);
    return ids;
  }

  std::shared_ptr<AppRootController> root_;
  std::vector<std::string> messages_;
};

// The code of the service error a completed future failed with, "" otherwise.
template <typename T>
std::string ServiceErrorOf(const ui::Future<T>& future) {
  // OutcomeOf throws what the future failed with. An exception of another type also ends in "", so
  // the caller's comparison with a code fails instead of the throw ending the test.
  try {
    ui::testing::OutcomeOf(future);
  } catch (const Awg2ApiException& e) {
    return e.error();
  } catch (...) {
  }
  return "";
}

// The held read proves the order: as long as it is unanswered the root is restoring and the link
// channel has not been asked for a launch code.
TEST_F(AppRootTest, StartUpReadsTheLibraryThenConfiguresPresenceThenTakesTheLaunchCode) {
  read_held_ = true;
  Start();
  EXPECT_TRUE(root_->restoring());
  EXPECT_TRUE(links_.calls().empty());
  ASSERT_EQ(held_reads_.size(), 1u);
  // An empty value stands for a store with nothing in it, which leads to an empty library and so
  // to the import screen.
  held_reads_.front().Success(Value());
  scheduler_.RunQueued();
  EXPECT_FALSE(root_->restoring());
  EXPECT_TRUE(root_->ImportRootWanted());
  EXPECT_EQ(presence_calls_, 1);
  ASSERT_EQ(links_.calls().size(), 1u);
  EXPECT_EQ(links_.calls().front().method, "consumeInitial");
  EXPECT_TRUE(requests_.empty());  // no code and no subscription: nothing to sync
}

// Theme names match exactly: "aurora" is found, while "Aurora", an unknown name and no name at all
// give the default theme. One manual profile without a subscription is enough to leave the import
// screen.
TEST_F(AppRootTest, TheStoredLibraryDecidesTheRootAndTheTheme) {
  struct Case {
    std::optional<std::string> theme;
    AppAccentTheme expected;
  };
  for (const Case& c :
       {Case{"aurora", AppAccentTheme::kAurora}, Case{"Aurora", AppAccentTheme::kLumitrove},
        Case{"midnight", AppAccentTheme::kLumitrove},
        Case{std::nullopt, AppAccentTheme::kLumitrove}}) {
    Store({ManualProfile("profile-1", "a.example:1")}, std::nullopt, c.theme);
    Start();
    EXPECT_FALSE(root_->ImportRootWanted());
    EXPECT_EQ(root_->AccentTheme(), c.expected) << c.theme.value_or("none");
    EXPECT_EQ(root_->registry()->library().profiles.size(), 1u);
    root_->Dispose();
  }
}

// Three codes compete here: L from the launch, then E and F as events while the library is still
// being read. F is the one activated, because a later event replaces the queued one and a queued
// code goes before the launch code.
TEST_F(AppRootTest, AnEventCodeDuringStartUpWinsOverTheLaunchCode) {
  read_held_ = true;
  launch_code_ = Value(Code('L'));
  service_["POST activate"] = {Ok(ActivationReply(Token('e')))};
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Start();
  // The first code comes wrapped in a link and the second one bare; both forms are accepted.
  SendCode("lumitrove://connect?code=" + Code('E'));
  SendCode(Code('F'));  // a later code replaces an earlier one
  held_reads_.front().Success(Value());
  scheduler_.RunQueued();
  ASSERT_EQ(Requests("POST activate"), 1);
  // The request body travels as text inside the call's arguments, so it is parsed before its
  // fields are compared.
  const Json body = Json::parse(*http_.calls().front().arguments.Find("body")->AsString());
  EXPECT_EQ(body["code"], Code('F'));
  EXPECT_EQ(body["installation_id"], "0123456789abcdef01");
  EXPECT_EQ(links_.calls().size(), 1u);  // the launch code was taken, and not used
  EXPECT_EQ(messages_, (std::vector<std::string>{"Подписка добавлена"}));
}

// Follows three codes in one run: L at launch, L again, then M. The repeated L must not reach the
// activation endpoint, since its session still exists, while M replaces the session.
TEST_F(AppRootTest, TheLaunchCodeIsActivatedOnceAndLaterCodesArriveAsEvents) {
  launch_code_ = Value(Code('L'));
  service_["POST activate"] = {Ok(ActivationReply(Token('l')))};
  service_["GET manifest"] = {Ok(ManifestReply({Server("1"), Server("2")}))};
  Start();
  EXPECT_EQ(Requests("POST activate"), 1);
  // Profile ids are "awg2-" followed by the server's id, in the manifest's order, and the first
  // becomes the selection when there was none.
  EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"awg2-1", "awg2-2"}));
  EXPECT_EQ(root_->library().selected_profile_id, "awg2-1");
  EXPECT_FALSE(root_->ImportRootWanted());
  EXPECT_EQ(root_->LocalSession().display_name, "owner@example.com");
  EXPECT_EQ(root_->LocalSession().initials(), "OW");

  // The same code again, with its session still there, only fetches the manifest.
  SendCode(Code('L'));
  EXPECT_EQ(Requests("POST activate"), 1);
  // One fetch came from the activation and one from the repeated code.
  EXPECT_EQ(Requests("GET manifest"), 2);
  // A new code from a second launch is activated.
  service_["POST activate"] = {Ok(ActivationReply(Token('m')))};
  SendCode(Code('M'));
  EXPECT_EQ(Requests("POST activate"), 2);
  EXPECT_EQ(root_->library().awg2_session->device_token, Token('m'));
}

// Two calls with the same code overlap while the service holds its answer. Both futures complete
// from one activation request, and the import screen stays until that activation ends.
TEST_F(AppRootTest, AFirstActivationKeepsTheImportScreenAndShowsItsProgress) {
  service_["POST activate"] = {Held(ActivationReply(Token('a')))};
  // No servers yet out of a catalogue of ten, which is where "0 из 10" in the last text comes
  // from.
  service_["GET manifest"] = {Ok(ManifestReply({}, 10))};
  Start();
  std::vector<std::optional<std::string>> progress;
  // Every change is recorded, because the intermediate texts are already replaced by the time the
  // queue has run dry.
  root_->progress_message()->AddListener(
      [&] { progress.push_back(root_->progress_message()->value()); });
  ui::Future<void> first = root_->ActivateSubscription(Code('A'));
  ui::Future<void> second = root_->ActivateSubscription(Code('A'));  // shares the first
  scheduler_.RunQueued();
  EXPECT_TRUE(root_->IsSubscriptionBusy());
  EXPECT_TRUE(root_->ImportRootWanted());
  ASSERT_EQ(held_requests_.size(), 1u);
  held_requests_.front().Success(
      ValueMap{{"statusCode", 200}, {"body", ActivationReply(Token('a')).dump()}});
  scheduler_.RunQueued();
  EXPECT_TRUE(first.is_completed() && second.is_completed());
  EXPECT_EQ(Requests("POST activate"), 1);
  // A session with no servers yet: the import screen gives way to the shell.
  EXPECT_FALSE(root_->ImportRootWanted());
  EXPECT_FALSE(root_->IsSubscriptionBusy());
  EXPECT_EQ(messages_.back(),
            "Подписка добавлена. Серверы загружаются — список обновится автоматически.");
  // Only the first two texts and the last are pinned, so further steps between them are allowed.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0], "Подключаем подписку…");
  EXPECT_EQ(progress[1], "Загружаем серверы…");
  EXPECT_EQ(progress.back(),
            "Подписка активна. Готовим серверы: 0 из 10. Список обновится автоматически.");
}

// The start's sync is the running task. A code that arrives meanwhile is queued, whereas a
// background sync is dropped at once, as the monitoring will bring another.
TEST_F(AppRootTest, WhileATaskRunsCodesWaitAndBackgroundSyncsStandAside) {
  Store({}, Token('b'));
  service_["GET manifest"] = {Held(ManifestReply({Server("1")}))};
  Start();  // the start's background sync is held at the service
  ASSERT_EQ(held_requests_.size(), 1u);
  EXPECT_TRUE(root_->IsSubscriptionBusy());
  SendCode(Code('Q'));
  ui::Future<void> background = root_->SyncSubscription(false);
  scheduler_.RunQueued();
  EXPECT_TRUE(background.is_completed());  // found the task running: nothing
  EXPECT_EQ(Requests("GET manifest"), 1);
  EXPECT_EQ(Requests("POST activate"), 0);

  // The held request keeps its own answer, given below. These new scripts serve the queued
  // activation and the manifest it fetches afterwards.
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  service_["POST activate"] = {Ok(ActivationReply(Token('q')))};
  held_requests_.front().Success(
      ValueMap{{"statusCode", 200}, {"body", ManifestReply({Server("1")}).dump()}});
  scheduler_.RunQueued();
  // The end of the sync calls back into the activations, which start the queued code without a
  // further event.
  EXPECT_EQ(Requests("POST activate"), 1);  // the queued code, once the sync had ended
  EXPECT_EQ(root_->library().awg2_session->device_token, Token('q'));
  EXPECT_FALSE(root_->IsSubscriptionBusy());
}

// Each case fails at a different step: the service refuses the code, its reply cannot be read, the
// manifest holds a server without the needed keys, the manifest is refused, or the device has no
// identity. Each must yield exactly one error message.
TEST_F(AppRootTest, ActivationFailuresAreToldByKind) {
  struct Case {
    const char* name;
    std::deque<ServiceReply> activate;
    std::deque<ServiceReply> manifest;
    std::string message;
    bool no_identity = false;
  };
  const std::vector<Case> cases = {
      {"used",
       {Error(409, "activation_used")},
       {},
       "error: Эта ссылка уже использована на другом устройстве."},
      {"malformed reply",
       {Ok({{"success", true}, {"device_token", "x"}})},
       {},
       "error: Сервер вернул некорректную конфигурацию. Повторите загрузку."},
      {"bad server configuration",
       {Ok(ActivationReply(Token('b')))},
       {Ok(ManifestReply({Server("1", /*awg2=*/false)}))},
       "error: Сервер вернул некорректную конфигурацию. Повторите загрузку."},
      {"manifest refused",
       {Ok(ActivationReply(Token('c')))},
       {Error(403, "subscription_not_found")},
       "error: Подписка не найдена. Откройте личный кабинет и проверьте оплату."},
      {"no device identity",
       {Ok(ActivationReply(Token('d')))},
       {},
       "error: Не удалось определить устройство. Перезапустите приложение и попробуйте ещё раз.",
       /*no_identity=*/true},
  };
  for (const Case& c : cases) {
    messages_.clear();
    device_fails_ = c.no_identity;
    service_["POST activate"] = c.activate;
    service_["GET manifest"] = c.manifest;
    // Each case starts from an empty store, so a session saved by an earlier case cannot turn the
    // activation into a mere manifest fetch.
    stored_.reset();
    Start();
    // The future can be dropped because ReportActivation turns a failure into a message instead of
    // failing.
    ui::Spawn(root_->ReportActivation(Code('X')));
    scheduler_.RunQueued();
    EXPECT_EQ(messages_, (std::vector<std::string>{c.message})) << c.name;
    // A failure has to release the busy state too; otherwise later codes would only be queued and
    // background syncs would do nothing.
    EXPECT_FALSE(root_->IsSubscriptionBusy()) << c.name;
    root_->Dispose();
  }
}

// The first attempt gets a 503 and the second succeeds. The caller sees one future that completes
// after the retry, and the only message is the success; the delay shows up just in the progress
// text.
TEST_F(AppRootTest, AnActivationTheServiceDoesNotAnswerYetIsRetriedWithANotice) {
  service_["POST activate"] = {Error(503, "x"), Ok(ActivationReply(Token('n')))};
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Start();
  std::vector<std::optional<std::string>> progress;
  root_->progress_message()->AddListener(
      [&] { progress.push_back(root_->progress_message()->value()); });
  ui::Future<void> activation = root_->ActivateSubscription(Code('N'));
  scheduler_.RunQueued();
  EXPECT_EQ(progress.back(), "Сервис пока не ответил. Повторяем подключение автоматически…");
  // The retry is due within one second of virtual time; until then one request has been made.
  scheduler_.Advance(1s);
  ASSERT_TRUE(activation.is_completed());
  EXPECT_EQ(Requests("POST activate"), 2);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Подписка добавлена"}));
  EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"awg2-1"}));
}

// The activation's reply arrives after the user removed the subscription. Although it carries a
// valid token, no session may appear and no manifest may be fetched, or the removed subscription
// would come back.
TEST_F(AppRootTest, RemovingTheSubscriptionCancelsItsActivation) {
  service_["POST activate"] = {Held(ActivationReply(Token('r')))};
  Start();
  ui::Spawn(root_->ReportActivation(Code('R')));
  scheduler_.RunQueued();
  // No session is stored yet, so there is no subscription id to name; the "orphan" group still
  // reaches the running activation.
  ui::Future<void> removal = root_->RemoveProfileCollection("awg2:orphan");
  scheduler_.RunQueued();
  held_requests_.front().Success(
      ValueMap{{"statusCode", 200}, {"body", ActivationReply(Token('r')).dump()}});
  scheduler_.RunQueued();
  EXPECT_FALSE(root_->library().awg2_session);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Подписка удалена"}));  // no cancellation text
  EXPECT_EQ(Requests("GET manifest"), 0);
}

// Two refreshes overlap while the manifest is held. They share one request and show one message,
// so the count goes from 1 after the start to 2 rather than 3.
TEST_F(AppRootTest, UserSyncsShareOneRunAndReportTheirOutcome) {
  Store({}, Token('s'));
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Start();  // the start syncs once in the background
  EXPECT_EQ(Requests("GET manifest"), 1);
  service_["GET manifest"] = {Held(ManifestReply({Server("1"), Server("2")}))};
  ui::Future<void> first = root_->SyncSubscription(true);
  ui::Future<void> second = root_->SyncSubscription(true);
  scheduler_.RunQueued();
  EXPECT_EQ(Requests("GET manifest"), 2);
  held_requests_.front().Success(
      ValueMap{{"statusCode", 200}, {"body", ManifestReply({Server("1"), Server("2")}).dump()}});
  scheduler_.RunQueued();
  EXPECT_TRUE(first.is_completed() && second.is_completed());
  // The 2 in the text is the number of servers in the new manifest, not the number of callers.
  EXPECT_EQ(messages_, (std::vector<std::string>{"Список серверов обновлён: 2"}));
}

// A background sync gives up after one try and shows nothing, since the monitoring repeats it
// anyway. A user's sync repeats after 400 ms and then after 800 ms, so with two 503 replies it
// succeeds 1.2 s after it began.
TEST_F(AppRootTest, TransientManifestFailuresAreRetriedOnlyForTheUser) {
  Store({}, Token('t'));
  service_["GET manifest"] = {Error(503, "manifest_unavailable")};
  Start();  // the background sync tries once and fails silently
  EXPECT_EQ(Requests("GET manifest"), 1);
  EXPECT_TRUE(messages_.empty());

  service_["GET manifest"] = {Error(503, "x"), Error(503, "x"), Ok(ManifestReply({Server("1")}))};
  ui::Future<void> sync = root_->SyncSubscription(true);
  scheduler_.RunQueued();
  EXPECT_EQ(Requests("GET manifest"), 2);
  // Each wait is split into all but its last millisecond and that millisecond, which pins the
  // delay from both sides.
  scheduler_.Advance(399ms);
  EXPECT_EQ(Requests("GET manifest"), 2);
  scheduler_.Advance(1ms);
  EXPECT_EQ(Requests("GET manifest"), 3);
  scheduler_.Advance(799ms);
  EXPECT_EQ(Requests("GET manifest"), 3);
  scheduler_.Advance(1ms);
  EXPECT_EQ(Requests("GET manifest"), 4);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Список серверов обновлён: 1"}));
}

// Every case first loads two good servers and then gets a bad reply. The list must survive in
// each, while the session's status follows the refusal: a 401 gives "unauthorized", an inactive
// subscription "inactive", and an unusable configuration leaves it "active".
TEST_F(AppRootTest, SyncFailuresKeepTheServerList) {
  struct Case {
    const char* name;
    ServiceReply reply;
    std::string message;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"revoked", Error(401, "unauthorized"),
       "error: Доступ устройства отозван. Получите новую ссылку в личном кабинете.",
       "unauthorized"},
      {"inactive", Error(403, "subscription_inactive"), "error: Подписка сейчас не активна.",
       "inactive"},
      {"a configuration without the AmneziaWG 2 keys",
       Ok(ManifestReply({Server("1"), Server("9", /*awg2=*/false)})),
       "error: Обновление не применено: последняя рабочая конфигурация сохранена.", "active"},
  };
  for (const Case& c : cases) {
    messages_.clear();
    Store({}, Token('k'));
    service_["GET manifest"] = {Ok(ManifestReply({Server("1"), Server("2")}))};
    Start();
    ASSERT_EQ(ProfileIds(), (std::vector<std::string>{"awg2-1", "awg2-2"})) << c.name;
    service_["GET manifest"] = {c.reply};
    ui::Future<void> sync = root_->SyncSubscription(true);
    scheduler_.RunQueued();
    EXPECT_EQ(messages_, (std::vector<std::string>{c.message})) << c.name;
    EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"awg2-1", "awg2-2"})) << c.name;
    EXPECT_EQ(root_->library().awg2_session->status, c.status) << c.name;
    // The status is checked in the last saved library as well, so that a restart would show the
    // same state.
    EXPECT_EQ(saved_.back()["awg2Session"]["status"], c.status) << c.name;
    root_->Dispose();
  }
}

// Traces the selection through three manifests. With servers 1 and 2 the first is taken, and the
// user then picks 2. With 3 and 2 the pick remains. With only 4 it is gone, and awg2-4 is chosen
// although the manual profile stands first in the list.
TEST_F(AppRootTest, TheManifestMergesWithManualProfilesAndKeepsASelectionThatRemains) {
  Store({ManualProfile("profile-1", "home.example:1")}, Token('m'));
  service_["GET manifest"] = {Ok(ManifestReply({Server("1"), Server("2")}))};
  Start();
  EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"profile-1", "awg2-1", "awg2-2"}));
  EXPECT_EQ(root_->library().selected_profile_id, "awg2-1");  // none was selected
  ui::Future<void> select = root_->SelectProfile("awg2-2");
  scheduler_.RunQueued();
  // Index 2 is awg2-2, because manual profiles stand before the delivered ones. The reference is
  // used only before the next sync replaces the list.
  const AwgClientProfile& delivered = root_->library().profiles[2];
  EXPECT_EQ(delivered.source, AwgProfileSource::kSubscription);
  EXPECT_EQ(delivered.remote_profile_id, "2");
  EXPECT_EQ(delivered.country_code, "DE");

  // All servers remain: the selection stays. The selected one goes: the first server is taken.
  service_["GET manifest"] = {Ok(ManifestReply({Server("3"), Server("2")}))};
  ui::Future<void> sync = root_->SyncSubscription(true);
  scheduler_.RunQueued();
  EXPECT_EQ(root_->library().selected_profile_id, "awg2-2");
  service_["GET manifest"] = {Ok(ManifestReply({Server("4")}))};
  sync = root_->SyncSubscription(true);
  scheduler_.RunQueued();
  EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"profile-1", "awg2-4"}));
  EXPECT_EQ(root_->library().selected_profile_id, "awg2-4");
  // The removed servers' tunnels are told to go.
  ASSERT_FALSE(disconnected_.empty());
  // Both servers of the previous manifest are missing from the new one, so both are named, in the
  // order they had in the list.
  EXPECT_EQ(disconnected_.back(), Value(ui::ValueList{"awg2-3", "awg2-2"}));
}

// The user's sync first waits for the running activation, and that wait counts towards its limit:
// still pending at 19 s, ended with a message at 20 s. The activation has no part in this limit
// and completes later.
TEST_F(AppRootTest, AUserSyncWaitsForARunningActivationWithinTwentySeconds) {
  Store({}, Token('w'));
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Start();
  service_["POST activate"] = {Held(ActivationReply(Token('w')))};
  ui::Spawn(root_->ReportActivation(Code('W')));
  scheduler_.RunQueued();
  ui::Future<void> sync = root_->SyncSubscription(true);
  scheduler_.Advance(19s);
  EXPECT_FALSE(sync.is_completed());
  scheduler_.Advance(1s);
  EXPECT_TRUE(sync.is_completed());
  EXPECT_EQ(messages_,
            (std::vector<std::string>{
                "error: Сервер не ответил вовремя. Список сохранён. Попробуйте ещё раз."}));
  // Counted before the activation is released. Its own fetch adds one; a second one would mean
  // that the timed-out sync had run after all.
  const int manifests = Requests("GET manifest");
  held_requests_.front().Success(
      ValueMap{{"statusCode", 200}, {"body", ActivationReply(Token('w')).dump()}});
  scheduler_.RunQueued();
  // The activation goes on; the timed-out sync does not run after it.
  EXPECT_EQ(Requests("GET manifest"), manifests + 1);
  EXPECT_EQ(messages_.back(), "Подписка добавлена");
}

// Without a hint from the service the waits grow as 2, 3, 5 and then 10 s, so syncs fall at 2, 5,
// 10, 20 and 30 s after the start. A hint replaces these steps: 25 is taken as it is, while 60 is
// cut to 30.
TEST_F(AppRootTest, WhileServersArePreparedBackgroundSyncsBackOff) {
  struct Case {
    const char* name;
    std::optional<int> retry_after;
    std::vector<int> delays;  // seconds between background syncs
  };
  for (const Case& c : {Case{"no hint", std::nullopt, {2, 3, 5, 10, 10}},
                        Case{"hint 25", 25, {25, 25, 25}}, Case{"hint 60", 60, {30, 30}}}) {
    // As the last sync left it: three of ten servers ready.
    Json counts = {{"readyCount", 3}, {"catalogCount", 10}};
    if (c.retry_after) counts["retryAfterSeconds"] = *c.retry_after;
    Store({}, Token('p'), std::nullopt, counts);
    service_["GET manifest"] = {
        Ok(ManifestReply({Server("1"), Server("2"), Server("3")}, 10, c.retry_after))};
    Start();
    for (size_t i = 0; i < c.delays.size(); ++i) {
      const int before = Requests("GET manifest");
      // Stops one millisecond short of the due time, so a sync that comes too early fails here and
      // one that comes too late fails below.
      scheduler_.Advance(std::chrono::seconds(c.delays[i]) - 1ms);
      EXPECT_EQ(Requests("GET manifest"), before) << c.name << " " << i;
      scheduler_.Advance(1ms);
      EXPECT_EQ(Requests("GET manifest"), before + 1) << c.name << " " << i;
    }
    root_->Dispose();
    // The counts are taken from this list, so each case begins with a clean one.
    requests_.clear();
  }
}

// The text is worked out anew with each sync and not by a timer of its own. That is why the longer
// form appears with the sync at 62 s and not when the minute is up.
TEST_F(AppRootTest, PreparationTextGrowsAfterAMinuteAndReadyServersReturnToThirtySeconds) {
  Store({}, Token('q'));
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}, 10, 30))};
  Start();
  const std::string base =
      "Подписка активна. Готовим серверы: 1 из 10. Список обновится автоматически.";
  EXPECT_EQ(root_->progress_message()->value(), base);
  // Syncs at 2 s, 32 s and 62 s; the one at 62 s finds the preparation a minute old.
  scheduler_.Advance(61s);
  EXPECT_EQ(root_->progress_message()->value(), base);
  scheduler_.Advance(1s);
  EXPECT_EQ(root_->progress_message()->value(),
            base +
                " Подготовка занимает дольше обычного. Мы продолжаем проверять — начинать "
                "заново не нужно.");
  // Everything ready: no text, and the next sync in 30 s.
  std::vector<Json> all;
  // Ten servers for a catalogue of ten: the preparation is over, and the sync at 92 s clears the
  // text.
  for (int i = 1; i <= 10; ++i) all.push_back(Server(std::to_string(i)));
  service_["GET manifest"] = {Ok(ManifestReply(all, 10))};
  scheduler_.Advance(30s);
  EXPECT_FALSE(root_->progress_message()->value());
  const int before = Requests("GET manifest");
  // The next sync comes 30 s after the one that found everything ready, at 122 s.
  scheduler_.Advance(29s);
  EXPECT_EQ(Requests("GET manifest"), before);
  scheduler_.Advance(1s);
  EXPECT_EQ(Requests("GET manifest"), before + 1);
}

// In the background the monitoring stops altogether: five minutes would otherwise hold many syncs,
// yet the count stays at 1.
TEST_F(AppRootTest, TheForegroundDecidesMonitoring) {
  Store({}, Token('f'));
  service_["GET manifest"] = {Ok(ManifestReply({Server("1")}))};
  Start();
  EXPECT_EQ(Requests("GET manifest"), 1);
  root_->SetForeground(false);
  scheduler_.Advance(5min);
  EXPECT_EQ(Requests("GET manifest"), 1);
  root_->SetForeground(true);  // a return syncs at once, then every 30 s
  scheduler_.RunQueued();
  EXPECT_EQ(Requests("GET manifest"), 2);
  scheduler_.Advance(30s);
  EXPECT_EQ(Requests("GET manifest"), 3);
}

// The return to the foreground falls into the held read. SetForeground records it but starts no
// sync, because the session is not known yet; the start then makes the single request itself.
TEST_F(AppRootTest, AReturnDuringStartUpDoesNotSync) {
  Store({}, Token('g'));
  read_held_ = true;
  Start(/*foreground=*/false);
  root_->SetForeground(true);
  scheduler_.RunQueued();
  EXPECT_TRUE(requests_.empty());
  // Answers with the library Store prepared, so the start goes on as if the read had merely been
  // slow.
  held_reads_.front().Success(Value(*stored_));
  scheduler_.RunQueued();
  EXPECT_EQ(Requests("GET manifest"), 1);  // the start's own sync, once
}

// A removal shows at once and is undone when its save fails, either by a refusal or because the
// tunnel side stays silent for 6 s. Both reach the caller as the same error code.
TEST_F(AppRootTest, FailedSavesRollTheRemovalBack) {
  Store({ManualProfile("profile-1", "a.example:1"), ManualProfile("profile-2", "b.example:1")});
  Start();
  struct Case {
    const char* name;
    std::function<void()> script;
  };
  for (const Case& c :
       {Case{"the broker refuses", [&] { fail_saves_ = true; }},
        Case{"the tunnel side does not answer in 6 s", [&] { hold_disconnects_ = true; }}}) {
    c.script();
    ui::Future<void> removal = root_->RemoveProfileCollection("manual:profile-1");
    scheduler_.RunQueued();
    if (hold_disconnects_) {
      // While the save is pending the profile is already gone from the library in memory.
      EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"profile-2"})) << c.name;
      scheduler_.Advance(5999ms);
      EXPECT_FALSE(removal.is_completed()) << c.name;
    }
    // Completes the 6000 ms for the silent tunnel side; the refused save has already failed by
    // then.
    scheduler_.Advance(1ms);
    ASSERT_TRUE(removal.is_completed()) << c.name;
    EXPECT_EQ(ServiceErrorOf(removal), "storage_unavailable") << c.name;
    // The profile that is put back goes to the end of the list, not to its old place. The second
    // case therefore starts from this order and ends in it again.
    EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"profile-2", "profile-1"})) << c.name;
    fail_saves_ = false;
    hold_disconnects_ = false;
  }
  // The failure is carried by the future alone; telling the user is left to the caller.
  EXPECT_TRUE(messages_.empty());
}

// A library that cannot be read behaves like an empty one on screen, but nothing is written over
// it. The theme change therefore takes effect, fails to save and says so.
TEST_F(AppRootTest, AnUnreadableLibraryRefusesEverySave) {
  stored_ = "not json";
  Start();
  EXPECT_TRUE(root_->ImportRootWanted());
  root_->SetAccentTheme(AppAccentTheme::kAurora);
  scheduler_.RunQueued();
  EXPECT_EQ(root_->AccentTheme(), AppAccentTheme::kAurora);  // in effect for this run
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(messages_,
            (std::vector<std::string>{"error: Не удалось сохранить тему. Выберите её ещё раз."}));
}

// A profile whose configuration is already in the library keeps its id and place and takes the new
// name. Another configuration is added as a third profile. Either way the imported profile becomes
// the selected one.
TEST_F(AppRootTest, ImportingTheSameConfigurationAgainReplacesItInPlace) {
  Store({ManualProfile("profile-1", "a.example:1"), ManualProfile("profile-2", "b.example:1")});
  Start();
  AwgClientProfile again = AwgConfigParser::Parse(ServerConfig("a.example:1", false), "Renamed");
  ui::Future<void> import = root_->HandleImportResult(again);
  scheduler_.RunQueued();
  EXPECT_EQ(ProfileIds(), (std::vector<std::string>{"profile-1", "profile-2"}));
  EXPECT_EQ(root_->library().profiles[0].name, "Renamed");
  EXPECT_EQ(root_->library().selected_profile_id, "profile-1");
  AwgClientProfile other = AwgConfigParser::Parse(ServerConfig("c.example:1", false), "");
  import = root_->HandleImportResult(other);
  scheduler_.RunQueued();
  EXPECT_EQ(ProfileIds().size(), 3u);
  EXPECT_EQ(root_->library().selected_profile_id, other.id);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Профиль добавлен", "Профиль добавлен"}));
  // One save per import; the removal below makes it three.
  EXPECT_EQ(saved_.size(), 2u);

  ui::Future<void> removal = root_->RemoveProfileCollection("manual:" + other.id);
  scheduler_.RunQueued();
  EXPECT_EQ(messages_.back(), "Конфигурация удалена");
  removal = root_->RemoveProfileCollection("manual:nothing");
  scheduler_.RunQueued();
  // Still three: removing a group that does not exist writes nothing.
  EXPECT_EQ(saved_.size(), 3u);
}

// Covers the session shown without a subscription, and the revision, a number computed from the
// library's contents that tells the screens when the locations may have changed.
TEST_F(AppRootTest, TheLocalSessionAndTheRevision) {
  Start();
  const AppSession local = root_->LocalSession();
  EXPECT_EQ(local.display_name, "Локальный профиль");
  // A name of two words gives the first letter of each, unlike an e-mail address.
  EXPECT_EQ(local.initials(), "ЛП");
  // The session keeps its expiry to the microsecond, so the clock is rounded down before
  // subtracting. The clock is the scheduler's, which stands still between steps, and the
  // difference is exactly 3650 days.
  EXPECT_EQ(local.subscription_expires_at -
                std::chrono::floor<std::chrono::microseconds>(scheduler_.WallNow()),
            std::chrono::hours(24 * 3650));
  EXPECT_EQ(local.traffic_label, "0 Б");

  ClientLibrary library;
  library.profiles.push_back(AwgConfigParser::Parse(ServerConfig("a:1"), ""));
  const int64_t revision = LibraryRevision(library);
  // Unchanged contents must give the same number, or the screens would refresh for nothing.
  EXPECT_EQ(LibraryRevision(library), revision);
  // Each field the home screen shows of a profile moves the revision; the others do not.
  struct Change {
    const char* field;
    std::function<void(AwgClientProfile&)> apply;
    bool shown;
  };
  const std::vector<Change> changes = {
      {"revision", [](AwgClientProfile& p) { p.revision = 2; }, true},
      {"name", [](AwgClientProfile& p) { p.name = "Рабочий"; }, true},
      {"countryCode", [](AwgClientProfile& p) { p.country_code = "FI"; }, true},
      {"endpoint", [](AwgClientProfile& p) { p.endpoint = "b:2"; }, true},
      {"protocol", [](AwgClientProfile& p) { p.protocol = "wg"; }, true},
      {"source", [](AwgClientProfile& p) { p.source = AwgProfileSource::kSubscription; }, true},
      {"mtu", [](AwgClientProfile& p) { p.mtu = 1400; }, false},
      {"createdAt", [](AwgClientProfile& p) { p.created_at += std::chrono::hours(1); }, false},
  };
  for (const Change& change : changes) {
    // Every change is applied to a fresh copy, so each is measured against the same starting
    // revision.
    ClientLibrary changed = library;
    change.apply(changed.profiles[0]);
    EXPECT_EQ(LibraryRevision(changed) != revision, change.shown) << change.field;
  }
  Awg2DeviceSession session;
  session.device_token = Token('z');
  session.device_id = "d";
  session.subscription_id = "s";
  session.status = "active";
  library.awg2_session = session;
  // A session alone moves the revision, even with the profiles untouched, and so does its status.
  const int64_t with_session = LibraryRevision(library);
  EXPECT_NE(with_session, revision);
  library.awg2_session->status = "inactive";
  EXPECT_NE(LibraryRevision(library), with_session);
  library.awg2_session->owner_email = "x@y.zz";  // not shown by the locations
  library.awg2_session->status = "active";
  // With the status back to "active" the earlier number returns despite the new owner address. The
  // revision thus depends on the contents and does not count changes.
  EXPECT_EQ(LibraryRevision(library), with_session);
}

}  // namespace
}  // namespace lumitrove::app
