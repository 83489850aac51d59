/*
 * Runs the controller with a real AppUpdateService over a scripted platform channel and scripted
 * HTTPS answers, and reads back its stage, texts, requests and preference writes. Time is virtual:
 * queued work proceeds when a test calls RunQueued, and timers fire when it calls Advance. The
 * fixture scripts an installed version 62 and a feed offering 63; a test changes single answers,
 * creates a controller, acts and drains the queue. Table tests create a new controller for each
 * case and put back the answers that a case changed. The manifest rules are tested first, without
 * a controller.
 */
#include "app/screens/update/app_update_controller.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/testing/fake_update_https.h"
#include "app/core/testing/update_files.h"
#include "ui/async/spawn.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateHttpsResponse;
using ui::MethodResponder;
using ui::Value;
using ui::ValueMap;

using testing::Sha256Hex;
constexpr const char* kFeed = testing::kUpdateFeedUrl;
constexpr const char* kPackageUrl = testing::kUpdatePackageUrl;
constexpr const char* kPackage = testing::kUpdatePackage;

// A missing file reads as a marker and an empty one as an empty string, because FailedDownloads
// has to tell the two apart.
std::string ReadFile(const std::string& path) {
  return testing::FileContents(path).value_or("<missing>");
}

// Size and checksum describe kPackage, so a download with the default answers passes both tests.
// Code 63 gives the name 1.2.63. The notes are empty, which makes the summary fall back to the
// version and the size.
Json Manifest(int64_t code = 63, std::string sha = Sha256Hex(kPackage)) {
  return Json{{"versionCode", code},      {"versionName", "1.2." + std::to_string(code)},
              {"apkUrl", kPackageUrl},    {"sizeBytes", std::strlen(kPackage)},
              {"sha256", std::move(sha)}, {"notes", ""},
              {"mandatory", false}};
}

// A held answer does not arrive until the test releases its URL, which keeps a check in progress
// for as long as needed.
FakeUpdateHttpsResponse JsonResponse(const Json& body, bool held = false) {
  return {.status = 200, .chunks = {body.dump()}, .held = held};
}

TEST(AppUpdateInfo, ManifestEntriesAreReadByTheirRules) {
  struct Case {
    const char* name;
    Json manifest;
    std::string error;  // empty: read
  };
  // The expected error shows how far reading got: a code given as the text 63 is accepted, so that
  // case fails on the name. A zero code and an empty apkUrl count as present, and therefore
  // buildNumber and url are not consulted. A name of spaces counts as missing.
  const std::vector<Case> cases = {
      {"nothing", Json::object(), "В манифесте нет versionCode"},
      {"code as text, no name", {{"versionCode", "63"}}, "В манифесте нет versionName"},
      {"zero code, build number ignored",
       {{"versionCode", 0}, {"buildNumber", 63}, {"versionName", "x"}, {"apkUrl", "u"}},
       "В манифесте нет versionCode"},
      {"empty apkUrl hides url",
       {{"versionCode", 63}, {"versionName", "x"}, {"apkUrl", ""}, {"url", "https://h/p.deb"}},
       "В манифесте нет ссылки на установщик"},
      {"blank name",
       {{"versionCode", 63}, {"versionName", "  "}, {"url", "u"}},
       "В манифесте нет versionName"},
  };
  for (const Case& c : cases) {
    try {
      AppUpdateInfo::FromManifest(c.manifest);
      ADD_FAILURE() << c.name << " was read";
    } catch (const AppUpdateException& e) {
      EXPECT_EQ(e.message(), c.error) << c.name;
    }
  }

  // The fallbacks that do apply: an unreadable versionCode gives way to buildNumber, a null apkUrl
  // to url, and required is read as mandatory. Texts are trimmed. Of the four notes the blank one
  // and the null are dropped, and the number 5 becomes text.
  AppUpdateInfo info = AppUpdateInfo::FromManifest({{"versionCode", "unreadable"},
                                                    {"buildNumber", " 63 "},
                                                    {"versionName", " 1.2.0 "},
                                                    {"apkUrl", nullptr},
                                                    {"url", " https://h/a.deb "},
                                                    {"sha256", " AB "},
                                                    {"notes", {"word", " ", 5, nullptr}},
                                                    {"required", true}});
  EXPECT_EQ(info.version_code, 63);
  EXPECT_EQ(info.version_name, "1.2.0");
  EXPECT_EQ(info.package_url, "https://h/a.deb");
  EXPECT_EQ(info.sha256, "AB");
  EXPECT_EQ(info.notes, "word · 5");
  EXPECT_TRUE(info.mandatory);
  EXPECT_EQ(info.summary(), "word · 5");

  // Looser types: 63.9 is cut to 63 and a size given as text is read, but a number is not taken as
  // notes and the text true does not make an update mandatory.
  info = AppUpdateInfo::FromManifest({{"versionCode", 63.9},
                                      {"versionName", "2"},
                                      {"apkUrl", "u"},
                                      {"notes", 5},
                                      {"mandatory", "true"},
                                      {"sizeBytes", "8912896"}});
  EXPECT_EQ(info.version_code, 63);
  EXPECT_FALSE(info.notes);
  EXPECT_FALSE(info.mandatory);
  // 8912896 bytes divided by 1048576 is exactly 8.5.
  EXPECT_EQ(info.summary(), "Версия 2 · 8.5 МБ");
  // The whole text is compared, so the order of the keys counts too. An absent checksum is written
  // as null and not left out.
  EXPECT_EQ(info.ToJson(false).dump(),
            R"({"versionName":"2","versionCode":63,"apkUrl":"u","sizeBytes":8912896,)"
            R"("sha256":null,"mandatory":false})");

  struct Size {
    std::optional<int64_t> bytes;
    std::optional<std::string> label;
  };
  // 12582912 bytes are exactly 12 MB and get no decimal, while 10380902 are a fraction under 9.9
  // and round to it. Zero and an unknown size both give no label.
  for (const Size& s : {Size{8912896, "8.5 МБ"}, Size{12582912, "12 МБ"}, Size{0, std::nullopt},
                        Size{std::nullopt, std::nullopt}, Size{10380902, "9.9 МБ"}}) {
    info.size_bytes = s.bytes;
    EXPECT_EQ(info.SizeLabel(), s.label);
  }
  // The loop leaves its last size, 10380902, in info, which is where 9.9 comes from. Without a
  // size the summary uses another wording.
  EXPECT_EQ(info.summary(), "Версия 2 · 9.9 МБ");
  info.size_bytes.reset();
  EXPECT_EQ(info.summary(), "Версия 2 готова к установке");
}

class AppUpdateControllerTest : public ui::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("lumitrove-update-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
    ScriptDefaults();
  }

  // The broker and the servers as a new installation finds them.
  void ScriptDefaults() {
    // Installed 62 against 63 in the feed makes the default check find an update. The empty
    // preferences text restores nothing. Table tests call this again after a case to undo failing
    // or held answers.
    host_.Reply("currentVersion", ValueMap{{"versionName", "1.1.54"}, {"versionCode", 62}});
    host_.Reply("readUpdatePreferences", "");
    // Records the text before it answers, so written_ has the accepted writes in order. A test
    // that holds this method records nothing here.
    host_.On("writeUpdatePreferences", [this](const Value& text, MethodResponder r) {
      written_.push_back(*text.AsString());
      r.Success();
    });
    host_.Reply("updateCacheDir", dir_);
    host_.On("sha256File", testing::AnswerSha256File);
    host_.Reply("installUpdate", Value());
    https_.Serve(kFeed, JsonResponse(Manifest()));
    https_.Serve(kPackageUrl, {.content_length = std::strlen(kPackage), .chunks = {kPackage}});
  }

  void TearDown() override {
    // Disposing first stops the timer and releases the listener, which refers to this fixture,
    // before the directory and the scheduler environment go away.
    if (controller_) controller_->Dispose();
    g_autofree gchar* command = g_strdup_printf("rm -rf '%s'", dir_.c_str());
    ASSERT_EQ(system(command), 0);
    VirtualTimeTest::TearDown();
  }

  // Replaces controller_, so a table test disposes the previous controller before it makes the
  // next. Every controller made here shares the same servers, channel and counters.
  std::shared_ptr<AppUpdateController> Make(bool ui_test_mode = false) {
    controller_ = AppUpdateController::Create(std::make_unique<AppUpdateService>(
        pair_.app(),
        AppUpdateService::Options{
            .https_clients = https_.factory(), .feed_url = kFeed, .ui_test_mode = ui_test_mode}));
    controller_->AddListener([this] {
      ++notifications_;
      // Progress is recorded only in the downloading stage. The first entry is therefore the 0 of
      // the stage change, and the controller's own last notification, sent in kDownloaded, is not
      // among them.
      if (controller_->stage() == AppUpdateStage::kDownloading)
        progress_.push_back(controller_->progress());
    });
    return controller_;
  }

  // A controller that has started and found version 63.
  void StartWithUpdate() {
    Make();
    ui::Spawn(controller_->Initialize());
    scheduler_.RunQueued();
    ASSERT_EQ(controller_->stage(), AppUpdateStage::kAvailable);
  }

  void Downloaded() {
    StartWithUpdate();
    controller_->HandlePrimaryAction();
    scheduler_.RunQueued();
    ASSERT_EQ(controller_->stage(), AppUpdateStage::kDownloaded);
  }

  // Counts since the start of the test and over all its controllers, so tests compare totals or
  // differences.
  int FeedRequests() const {
    int n = 0;
    for (const HttpsRequest& r : https_.requests()) n += r.url == kFeed;
    return n;
  }

  int Calls(const std::string& method) const {
    int n = 0;
    for (const ui::MethodCall& call : host_.calls()) n += call.method == method;
    return n;
  }

  // The broker holds its answers to `method` until the test gives them.
  std::vector<MethodResponder>& Hold(const std::string& method) {
    // All held methods share one vector in order of arrival. A test that holds several in turn has
    // to clear it, or it would answer old calls again.
    host_.On(method, [this](const Value&, MethodResponder r) { held_.push_back(r); });
    return held_;
  }

  Json LastWritten() const { return written_.empty() ? Json() : Json::parse(written_.back()); }

  std::string dir_;
  testing::FakeUpdateHttps https_;
  // Stands before host_, which is built on its host end; members are constructed in the order of
  // declaration.
  ui::testing::MessengerPair pair_{ui::testing::PostTo(scheduler_)};
  ui::testing::ScriptedChannel host_{pair_.host(), "lumitrove/update"};
  std::shared_ptr<AppUpdateController> controller_;
  std::vector<std::string> written_;
  std::vector<MethodResponder> held_;
  std::vector<double> progress_;
  int notifications_ = 0;
};

TEST_F(AppUpdateControllerTest, StartChecksThenEveryFourHoursInTheForeground) {
  StartWithUpdate();
  EXPECT_EQ(controller_->CurrentVersionLabel(), "Версия 1.1.54");
  // The package has 20 bytes, which shows as 0.0 in megabytes.
  EXPECT_EQ(controller_->detail(), "Версия 1.2.63 · 0.0 МБ");
  EXPECT_EQ(controller_->message(), "Доступно обновление до 1.2.63");
  EXPECT_FALSE(controller_->postponed());
  EXPECT_EQ(FeedRequests(), 1);
  EXPECT_EQ(https_.open_clients(), 0);  // closed after the fetch
  const HttpsRequest& feed = https_.requests().front();
  EXPECT_TRUE(feed.follow_redirects);
  EXPECT_EQ(feed.connect_timeout, 12s);
  EXPECT_EQ(feed.head_timeout, 18s);
  EXPECT_EQ(feed.body_timeout, 20s);
  // A check writes the preferences even when there is neither a postponement nor a package to
  // remember.
  EXPECT_EQ(LastWritten().dump(),
            R"({"version":1,"laterVersionCode":null,"laterUntil":null,"download":null})");

  // One second short of four hours nothing is fetched; the second after that brings the check.
  scheduler_.Advance(4h - 1s);
  EXPECT_EQ(FeedRequests(), 1);
  scheduler_.Advance(1s);
  EXPECT_EQ(FeedRequests(), 2);

  // In the background no timer runs; back in the foreground the due check runs at once.
  controller_->SetForeground(false);
  EXPECT_FALSE(controller_->CheckScheduled());
  // The second check ran at 4 h, so the third is due at 8 h. Five hours in the background lead to
  // 9 h without a fetch, and the return finds the check overdue.
  scheduler_.Advance(5h);
  EXPECT_EQ(FeedRequests(), 2);
  controller_->HandleAppResumed();
  scheduler_.RunQueued();
  EXPECT_EQ(FeedRequests(), 3);
  // A return before the next check is due checks nothing.
  controller_->HandleAppResumed();
  scheduler_.RunQueued();
  EXPECT_EQ(FeedRequests(), 3);
  EXPECT_TRUE(controller_->CheckScheduled());
}

TEST_F(AppUpdateControllerTest, CheckOutcomes) {
  struct Case {
    const char* name;
    FakeUpdateHttpsResponse feed;
    bool manual;
    AppUpdateStage stage;
    std::optional<std::string> message;
    std::chrono::minutes next_check;
  };
  const std::string kFailed = "Не удалось проверить обновления. Проверьте интернет и повторите";
  // A failed automatic check leaves the message empty, a failed manual one explains itself; both
  // try again after 5 minutes. Answers that were understood wait 240 minutes, the four hours of a
  // success, even when the feed offers just the installed version 62.
  const std::vector<Case> cases = {
      {"same version", JsonResponse(Manifest(62)), false, AppUpdateStage::kIdle,
       "У вас последняя версия", 240min},
      {"server error, automatic",
       {.status = 503, .chunks = {"later"}},
       false,
       AppUpdateStage::kIdle,
       std::nullopt,
       5min},
      {"server error, manual", {.status = 503}, true, AppUpdateStage::kIdle, kFailed, 5min},
      {"not JSON", {.chunks = {"<html>"}}, true, AppUpdateStage::kIdle, kFailed, 5min},
      {"not UTF-8",
       {.chunks = {"{\"versionName\":\"\xff\"}"}},
       true,
       AppUpdateStage::kIdle,
       kFailed,
       5min},
      {"no version name", JsonResponse({{"versionCode", 63}}), true, AppUpdateStage::kIdle, kFailed,
       5min},
      {"feed too large",
       {.chunks = {std::string(70000, ' ')}},
       true,
       AppUpdateStage::kIdle,
       kFailed,
       5min},
      {"newer, manual", JsonResponse(Manifest(64)), true, AppUpdateStage::kAvailable,
       "Доступно обновление до 1.2.64", 240min},
  };
  for (const Case& c : cases) {
    https_.Serve(kFeed, c.feed);
    Make();
    ui::Future<void> check = controller_->CheckForUpdates(c.manual);
    scheduler_.RunQueued();
    EXPECT_TRUE(check.is_completed()) << c.name;
    EXPECT_EQ(controller_->stage(), c.stage) << c.name;
    EXPECT_EQ(controller_->message(), c.message) << c.name;
    // The manual flag must not outlive its check, or the next automatic one would report like a
    // manual one.
    EXPECT_FALSE(controller_->ManualCheck()) << c.name;
    ASSERT_TRUE(controller_->NextCheckAt()) << c.name;
    // The clock is rounded to microseconds as in the controller. Virtual time stands still while
    // the queue runs, so the difference is exact.
    EXPECT_EQ(*controller_->NextCheckAt() -
                  std::chrono::floor<std::chrono::microseconds>(scheduler_.WallNow()),
              c.next_check)
        << c.name;
    controller_->Dispose();
  }
}

TEST_F(AppUpdateControllerTest, AForcedCallJoinsTheRunningCheckAndHearsItsOutcome) {
  https_.Serve(kFeed, JsonResponse(Manifest(), /*held=*/true));
  Make();
  ui::Spawn(controller_->Initialize());
  scheduler_.RunQueued();
  ASSERT_EQ(controller_->stage(), AppUpdateStage::kChecking);
  // An automatic check announces nothing while it runs; the text appears only with the forced
  // call.
  EXPECT_FALSE(controller_->message());
  ui::Future<void> forced = controller_->CheckForUpdates(true);
  EXPECT_EQ(controller_->message(), "Проверяем обновления…");
  https_.Release(kFeed);
  scheduler_.RunQueued();
  EXPECT_TRUE(forced.is_completed());
  // Both calls were served by one fetch, and the forced one still gets its result line.
  EXPECT_EQ(FeedRequests(), 1);
  EXPECT_EQ(controller_->message(), "Доступно обновление до 1.2.63");
}

// In this mode Initialize returns before it restores or fetches anything. A manual check still
// answers, with a message instead of a request, so the user is not left waiting.
TEST_F(AppUpdateControllerTest, TestModeNeverChecks) {
  Make(/*ui_test_mode=*/true);
  ui::Spawn(controller_->Initialize());
  scheduler_.RunQueued();
  ui::Future<void> manual = controller_->CheckForUpdates(true);
  scheduler_.RunQueued();
  EXPECT_EQ(controller_->message(), "Проверка обновлений недоступна на этой платформе");
  EXPECT_EQ(FeedRequests(), 0);
  EXPECT_FALSE(controller_->CheckScheduled());
}

TEST_F(AppUpdateControllerTest, DownloadReportsProgressAndRemembersThePackage) {
  StartWithUpdate();
  // Two chunks of 10 out of 20 bytes give 0.5 and 1. The list begins with the 0 of the stage
  // change and ends with a second 1, which the service reports once the download is complete.
  https_.Serve(kPackageUrl, {.content_length = 20, .chunks = {"0123456789", "abcdefghij"}});
  controller_->HandlePrimaryAction();
  // Checked before the queue runs: the download coroutine runs at once up to its first wait, so
  // the card changes with the press itself.
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kDownloading);
  EXPECT_EQ(controller_->detail(), "Загружаем deb-пакет · 0.0 МБ");
  scheduler_.RunQueued();
  EXPECT_EQ(progress_, (std::vector<double>{0, 0.5, 1, 1}));
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kDownloaded);
  EXPECT_EQ(controller_->detail(), "Файл скачан. Нажмите «Установить»");
  const std::string path = dir_ + "/lumitrove-63.deb";
  EXPECT_EQ(controller_->package_path(), path);
  EXPECT_EQ(ReadFile(path), kPackage);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Json download = LastWritten()["download"];
  EXPECT_EQ(download["apkPath"], path);
  // The notes are left out of the stored info, while the version code needed to restore the
  // package is kept.
  EXPECT_FALSE(download["info"].contains("notes"));
  EXPECT_EQ(download["info"]["versionCode"], 63);

  // A later check that finds the same package keeps it; a changed checksum forgets it.
  ui::Spawn(controller_->CheckForUpdates(true));
  scheduler_.RunQueued();
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kDownloaded);
  EXPECT_EQ(controller_->detail(), "Файл проверен и готов к установке");
  // The version stays 63 and only the checksum differs, which shows that the version alone does
  // not keep a package.
  https_.Serve(kFeed, JsonResponse(Manifest(63, Sha256Hex("another"))));
  ui::Spawn(controller_->CheckForUpdates(true));
  scheduler_.RunQueued();
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kAvailable);
  EXPECT_FALSE(controller_->package_path());
}

TEST_F(AppUpdateControllerTest, WithoutAnyKnownSizeProgressComesOnlyAtTheEnd) {
  Json manifest = Manifest();
  // With the size gone from the feed and no content length in the answer, no fraction can be
  // computed. The chunks report nothing, and the list has just the initial 0 and the final 1.
  manifest.erase("sizeBytes");
  https_.Serve(kFeed, JsonResponse(manifest));
  StartWithUpdate();
  https_.Serve(kPackageUrl, {.chunks = {"0123456789", "abcdefghij"}});
  controller_->HandlePrimaryAction();
  EXPECT_EQ(controller_->detail(), "Загружаем deb-пакет");
  scheduler_.RunQueued();
  EXPECT_EQ(progress_, (std::vector<double>{0, 1}));
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kDownloaded);
}

TEST_F(AppUpdateControllerTest, FailedDownloads) {
  const std::string path = dir_ + "/lumitrove-63.deb";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string detail;
    std::string file;  // what is left at the package's path
  };
  // The cases differ in what is left on disk. A refusal by the server leaves no file, an empty
  // body an empty one, a broken connection the 6 bytes received and a wrong checksum the whole
  // body. That body has the expected 20 bytes, so only its checksum can fail. The oversized one
  // has 10 and 11 bytes, 21 against the 20 of the feed.
  const std::vector<Case> cases = {
      {"server error", [&] { https_.Serve(kPackageUrl, {.status = 404, .chunks = {"gone"}}); },
       "Сервер вернул 404", "<missing>"},
      {"empty", [&] { https_.Serve(kPackageUrl, {.content_length = 0}); },
       "Установщик скачался пустым файлом", ""},
      {"checksum", [&] { https_.Serve(kPackageUrl, {.chunks = {"0123456789ABCDEFGHIJ"}}); },
       "Контрольная сумма установщика не совпала", "0123456789ABCDEFGHIJ"},
      {"network",
       [&] {
         https_.Serve(
             kPackageUrl,
             {.chunks = {"a pack"},
              .error = std::make_exception_ptr(HttpsError("https_failed", "connection reset"))});
       },
       "Не удалось скачать deb-пакет. Повторите попытку", "a pack"},
      {"no package directory from the broker", [&] { host_.Reply("updateCacheDir", Value()); },
       "Не удалось скачать deb-пакет. Повторите попытку", "<missing>"},
      {"announced size over the feed's",
       [&] { https_.Serve(kPackageUrl, {.content_length = 1 << 30, .chunks = {kPackage}}); },
       "Не удалось скачать deb-пакет. Повторите попытку", "<missing>"},
      {"body over the feed's size",
       [&] {
         https_.Serve(kPackageUrl, {.chunks = {"0123456789", "abcdefghij+"}});
       },
       "Не удалось скачать deb-пакет. Повторите попытку", "<missing>"},
  };
  for (const Case& c : cases) {
    // Earlier cases may leave a file at this path or replace the directory answer, and both would
    // distort the next case.
    unlink(path.c_str());
    host_.Reply("updateCacheDir", dir_);
    // The check runs before the case's script, so only the download meets the changed answer.
    StartWithUpdate();
    c.script();
    const size_t requests = https_.requests().size();
    controller_->HandlePrimaryAction();
    scheduler_.RunQueued();
    EXPECT_EQ(controller_->stage(), AppUpdateStage::kError) << c.name;
    EXPECT_EQ(controller_->detail(), c.detail) << c.name;
    EXPECT_FALSE(controller_->package_path()) << c.name;
    EXPECT_EQ(ReadFile(path), c.file) << c.name;
    if (std::string(c.name) == "no package directory from the broker") {
      // Without a directory the download fails before any request is sent.
      EXPECT_EQ(https_.requests().size(), requests) << c.name;
    }
    // A failed download has to close its client as well.
    EXPECT_EQ(https_.open_clients(), 0) << c.name;
    controller_->Dispose();
  }
  // Nothing was written outside the broker's directory.
  EXPECT_FALSE(g_file_test((std::string(g_get_tmp_dir()) + "/lumitrove-63.deb").c_str(),
                           G_FILE_TEST_EXISTS));
}

TEST_F(AppUpdateControllerTest, ALinkAtThePackagesPathIsReplacedNotFollowed) {
  const std::string victim = dir_ + "/victim";
  ASSERT_TRUE(g_file_set_contents(victim.c_str(), "keep", -1, nullptr));
  // The link occupies the very path the download will use. Writing through it would put the
  // package into victim, so the kept text there and a regular file at the path show that the link
  // itself was replaced.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/lumitrove-63.deb").c_str()), 0);
  Downloaded();
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(g_file_test((dir_ + "/lumitrove-63.deb").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(ReadFile(dir_ + "/lumitrove-63.deb"), kPackage);
}

TEST_F(AppUpdateControllerTest, InstallWaitsForTheBrokerAndResumingDoesNotOfferItAgain) {
  Downloaded();
  std::vector<MethodResponder>& installs = Hold("installUpdate");
  controller_->HandlePrimaryAction();
  scheduler_.RunQueued();
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kInstalling);
  EXPECT_EQ(controller_->detail(), "Проверяем файл и открываем установщик Linux");
  // The checksum question comes before the installation call, so the last call is the one that
  // hands over the path.
  EXPECT_EQ(host_.calls().back().arguments, Value(ValueMap{{"path", dir_ + "/lumitrove-63.deb"}}));

  // The consent dialog took the focus and gave it back: the install is still running.
  controller_->SetForeground(false);
  controller_->HandleAppResumed();
  scheduler_.RunQueued();
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kInstalling);
  // A second press during the installation must do nothing; the count below stays at 1.
  controller_->HandlePrimaryAction();
  scheduler_.RunQueued();
  EXPECT_EQ(Calls("installUpdate"), 1);

  installs.front().Success();
  scheduler_.RunQueued();
  // An accepted installation does not end the stage. Only the wording changes, until the user
  // comes back.
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kInstalling);
  EXPECT_EQ(controller_->detail(), "Установщик открыт. Завершите обновление");
  // Once the call has returned, coming back offers the installation again.
  controller_->HandleAppResumed();
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kDownloaded);
  EXPECT_EQ(controller_->detail(), "Установка не завершена. Нажмите «Установить», чтобы повторить");
}

TEST_F(AppUpdateControllerTest, FailedInstalls) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string detail;
    bool forgets_package;
  };
  // The broker's own refusal text is not shown; the general one is, and the package is kept for
  // another try. Both checksum cases fail before the installer is called, and the package is
  // forgotten.
  const std::vector<Case> cases = {
      {"refused", [&] { host_.Fail("installUpdate", "installer_cancelled", "Установка отменена"); },
       "Linux не открыл установщик. Повторите попытку", false},
      {"file changed",
       [&] {
         ASSERT_TRUE(g_file_set_contents((dir_ + "/lumitrove-63.deb").c_str(), "x", -1, nullptr));
       },
       "Скачанный файл недоступен или изменён. Скачайте обновление заново", true},
      {"checksum not answered", [&] { host_.Fail("sha256File", "update_file_invalid", "x"); },
       "Скачанный файл недоступен или изменён. Скачайте обновление заново", true},
  };
  for (const Case& c : cases) {
    // Each case downloads with the default answers first and is scripted afterwards, so the
    // download passes and only the installation meets the fault.
    Downloaded();
    c.script();
    controller_->HandlePrimaryAction();
    scheduler_.RunQueued();
    EXPECT_EQ(controller_->stage(), AppUpdateStage::kError) << c.name;
    EXPECT_EQ(controller_->detail(), c.detail) << c.name;
    EXPECT_EQ(!controller_->package_path(), c.forgets_package) << c.name;
    // Forgetting must reach the stored preferences too, or a restart would look at the rejected
    // file again. After a refusal the last write still names the package.
    EXPECT_EQ(LastWritten()["download"].is_null(), c.forgets_package) << c.name;
    controller_->Dispose();
    ScriptDefaults();
  }
  // Without a package there is nothing to install; retrying from the error is a forced check.
  StartWithUpdate();
  // Called directly, because in the available stage the primary action would start a download.
  ui::Future<void> install = controller_->Install();
  scheduler_.RunQueued();
  EXPECT_EQ(controller_->detail(), "Сначала скачайте обновление");
  controller_->HandlePrimaryAction();
  // The message is set before the check first waits, so it can be read without running the queue.
  EXPECT_EQ(controller_->message(), "Проверяем обновления…");
  scheduler_.RunQueued();
  EXPECT_EQ(controller_->stage(), AppUpdateStage::kAvailable);
}

TEST_F(AppUpdateControllerTest, PostponingHidesTheUpdateForADay) {
  // Virtual time starts at midnight on 1 January 2025, so the update is postponed at 10:00 and the
  // day ends at 10:00 on 2 January.
  scheduler_.Advance(10h);  // 10:00
  StartWithUpdate();
  controller_->Dismiss();
  EXPECT_TRUE(controller_->postponed());
  scheduler_.RunQueued();
  const Json written = LastWritten();
  EXPECT_EQ(written["laterVersionCode"], 63);
  EXPECT_EQ(written["laterUntil"], "2025-01-02T10:00:00.000Z");

  // The automatic checks of the day keep it hidden, the one at 10:00 the next day shows it.
  scheduler_.Advance(20h);
  // Checks at 10:00, 14:00, 18:00, 22:00, 02:00 and 06:00 make six. The seventh falls on 10:00,
  // the very moment the postponement ends, and already shows the update because that end is
  // exclusive.
  EXPECT_EQ(FeedRequests(), 6);
  EXPECT_TRUE(controller_->postponed());
  scheduler_.Advance(4h);
  EXPECT_EQ(FeedRequests(), 7);
  EXPECT_FALSE(controller_->postponed());

  // A manual check shows it at once.
  controller_->Dismiss();
  ui::Future<void> manual = controller_->CheckForUpdates(true);
  scheduler_.RunQueued();
  EXPECT_FALSE(controller_->postponed());

  // A mandatory update cannot be postponed.
  Json mandatory = Manifest(64);
  mandatory["mandatory"] = true;
  // The controller still holds version 63, which is not mandatory. A forced check has to bring in
  // 64 before Dismiss can be refused.
  https_.Serve(kFeed, JsonResponse(mandatory));
  manual = controller_->CheckForUpdates(true);
  scheduler_.RunQueued();
  controller_->Dismiss();
  EXPECT_FALSE(controller_->postponed());
}

TEST_F(AppUpdateControllerTest, RestoresADownloadedPackageThatStillVerifies) {
  const std::string path = dir_ + "/lumitrove-63.deb";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), kPackage, -1, nullptr));
  Json info = Manifest();
  info.erase("notes");
  // Builds preferences that differ only in the end of the postponement; package, path and
  // postponed version stay the same.
  const auto stored = [&](Json later_until) {
    return Json{{"version", 1},
                {"laterVersionCode", 63},
                {"laterUntil", std::move(later_until)},
                {"download", {{"apkPath", path}, {"info", info}}}}
        .dump();
  };
  struct Case {
    const char* name;
    std::string stored;
    int64_t installed;
    std::string contents;
    bool restored;
    bool postponed;
  };
  // The clock stands at midnight on 1 January 2025, so noon that day is 12 hours ahead and noon
  // the day before is over. A stored 63 is restored over 62 but not over an installed 63. A file
  // with other contents, an unknown format version and broken text restore nothing.
  const std::vector<Case> cases = {
      {"intact", stored(nullptr), 62, kPackage, true, false},
      {"postponed", stored("2025-01-01T12:00:00.000Z"), 62, kPackage, true, true},
      {"postponement over", stored("2024-12-31T12:00:00.000Z"), 62, kPackage, true, false},
      {"already installed", stored(nullptr), 63, kPackage, false, false},
      {"changed", stored(nullptr), 62, "changed", false, false},
      {"other version", R"({"version":2,"download":null})", 62, kPackage, false, false},
      {"not JSON", "{", 62, kPackage, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(g_file_set_contents(path.c_str(), c.contents.c_str(), -1, nullptr));
    host_.Reply("readUpdatePreferences", c.stored);
    host_.Reply("currentVersion", ValueMap{{"versionName", "x"}, {"versionCode", c.installed}});
    // The check that follows the restore fails, so a restored package or postponement seen below
    // comes from the preferences and not from the feed.
    https_.Serve(kFeed, {.status = 500});
    Make();
    ui::Spawn(controller_->Initialize());
    scheduler_.RunQueued();
    // Compared in both directions: a package that should not be restored must not appear either.
    EXPECT_EQ(controller_->stage() == AppUpdateStage::kDownloaded, c.restored) << c.name;
    EXPECT_EQ(controller_->package_path().has_value(), c.restored) << c.name;
    EXPECT_EQ(controller_->postponed(), c.postponed) << c.name;
    if (c.restored) {
      EXPECT_EQ(controller_->progress(), 1) << c.name;
    }
    controller_->Dispose();
  }
}

TEST_F(AppUpdateControllerTest, PreferenceWritesLeaveInTheOrderTheyWereMade) {
  StartWithUpdate();
  // The check at the start has already written once, so the counts below are taken relative to it.
  const int before = Calls("writeUpdatePreferences");
  std::vector<MethodResponder>& writes = Hold("writeUpdatePreferences");
  controller_->Dismiss();
  scheduler_.RunQueued();
  controller_->HandlePrimaryAction();  // the download writes once it is done
  scheduler_.RunQueued();
  // The download is finished, but its write waits behind the unanswered one from the postponement.
  EXPECT_EQ(Calls("writeUpdatePreferences"), before + 1);
  writes.at(0).Success();
  scheduler_.RunQueued();
  ASSERT_EQ(Calls("writeUpdatePreferences"), before + 2);
  // The second write carries the package and still names the postponed version, so it loses
  // nothing of the first.
  const Json second = Json::parse(*host_.calls().back().arguments.AsString());
  EXPECT_FALSE(second["download"].is_null());
  EXPECT_EQ(second["laterVersionCode"], 63);
  writes.at(1).Success();
  scheduler_.RunQueued();
}

TEST_F(AppUpdateControllerTest, DisposeDuringAnyWaitEndsQuietly) {
  struct Case {
    const char* name;
    std::function<void()> begin;  // leaves the controller waiting
  };
  // Each case stops at a different wait, so that the code after that wait is what resumes once the
  // controller has been disposed.
  const std::vector<Case> cases = {
      {"restoring the preferences",
       [&] {
         Hold("readUpdatePreferences");
         Make();
         ui::Spawn(controller_->Initialize());
       }},
      {"fetching the feed",
       [&] {
         https_.Serve(kFeed, JsonResponse(Manifest(), /*held=*/true));
         Make();
         ui::Spawn(controller_->Initialize());
       }},
      {"asking for the package directory",
       [&] {
         StartWithUpdate();
         Hold("updateCacheDir");
         controller_->HandlePrimaryAction();
       }},
      {"downloading",
       [&] {
         StartWithUpdate();
         https_.Serve(kPackageUrl, {.chunks = {kPackage}, .held = true});
         controller_->HandlePrimaryAction();
       }},
      {"verifying before the install",
       [&] {
         Downloaded();
         Hold("sha256File");
         controller_->HandlePrimaryAction();
       }},
      {"installing",
       [&] {
         Downloaded();
         Hold("installUpdate");
         controller_->HandlePrimaryAction();
       }},
  };
  for (const Case& c : cases) {
    // Answers held for an earlier case must not be given a second time.
    held_.clear();
    c.begin();
    scheduler_.RunQueued();
    // Taken while the controller waits; every value must be the same after the late answers.
    const AppUpdateStage stage = controller_->stage();
    const std::optional<std::string> detail = controller_->detail();
    const int notified = notifications_;
    const size_t writes = written_.size();
    controller_->Dispose();
    // The answers arrive after Dispose, so the waiting coroutines do resume and must leave without
    // a change, a notification or a write.
    for (MethodResponder& r : held_) r.Success(Value());
    https_.Release(kFeed);
    https_.Release(kPackageUrl);
    // Five hours exceed both the check timeout and the four hours between checks, so a timer left
    // behind would have fired by now.
    scheduler_.Advance(5h);
    EXPECT_EQ(controller_->stage(), stage) << c.name;
    EXPECT_EQ(controller_->detail(), detail) << c.name;
    EXPECT_EQ(notifications_, notified) << c.name;
    EXPECT_EQ(written_.size(), writes) << c.name;
    EXPECT_FALSE(controller_->CheckScheduled()) << c.name;
    ScriptDefaults();
  }
}

}  // namespace
}  // namespace lumitrove::app
