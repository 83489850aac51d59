// The update flow against the local HTTPS stand-in of the service: the real client on the GLib
// main loop, a real feed and real packages, with the broker's update channel scripted.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/gateways/native_platform.h"
#include "app/core/service_settings.h"
#include "app/core/testing/update_files.h"
#include "app/core/update/app_update_service.h"
#include "app/core/update/https_client.h"
#include "tests/fakeservice/fake_service.h"
#include "ui/async/testing/outcome.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

const std::string kHost(kServiceHost);
const std::string kPackagePath = "/downloads/lumitrove-63.deb";
// 3 << 20 is 3145728 bytes, so the body arrives in many chunks and progress can be seen to grow.
constexpr int kPackageSize = 3 << 20;  // several reads' worth

using testing::FileContents;
using testing::Sha256Hex;

template <typename T>
T Await(const ui::Future<T>& future) {
  // Completion needs the main loop to turn, because the client does its work there. A future that
  // failed rethrows its error from OutcomeOf and so fails the test.
  EXPECT_TRUE(ui::testing::RunMainLoopUntil([&] { return future.is_completed(); }, 60s));
  return ui::testing::OutcomeOf(future);
}

// The failure a future ended with: "message" for an AppUpdateException, "code" for another
// application error.
template <typename T>
std::string FailureOf(const ui::Future<T>& future) {
  EXPECT_TRUE(ui::testing::RunMainLoopUntil([&] { return future.is_completed(); }, 60s));
  // AppUpdateException derives from AppError, so its handler must come first; otherwise the code
  // "app_update" would be returned in place of the text the user sees.
  try {
    ui::testing::OutcomeOf(future);
    return "succeeded";
  } catch (const AppUpdateException& e) {
    return e.message();
  } catch (const ui::AppError& e) {
    return e.code();
  }
}

// Joins the two sides the service talks to: service_ is the HTTPS server and host_ scripts the
// broker's channel. Each test sets the routes and then builds its own AppUpdateService over them,
// with dir_ as a fresh cache directory.
class AppUpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(service_.ports().empty());
    gchar* dir = g_dir_make_tmp("lumitrove-flow-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    // The installed version is 62, one below the 63 that Feed() offers, so that manifest counts as
    // an update.
    host_.Reply("currentVersion", ui::ValueMap{{"versionName", "1.1.54"}, {"versionCode", 62}});
    host_.Reply("updateCacheDir", dir_);
    // The digest is taken from the real file, so verification depends on what the download wrote.
    host_.On("sha256File", testing::AnswerSha256File);
  }

  void TearDown() override {
    g_autofree gchar* command = g_strdup_printf("rm -rf '%s'", dir_.c_str());
    ASSERT_EQ(system(command), 0);
  }

  HttpsSettings ClientSettings() const {
    // Connections meant for port 443 of the service's name go to the local server's port instead,
    // so addresses and certificate checks keep the real host name.
    return {.ca_file = service_.ca_path(),
            .connect_to = {kHost + ":443:127.0.0.1:" + std::to_string(service_.ports().at(0))}};
  }

  std::unique_ptr<AppUpdateService> Service() {
    return std::make_unique<AppUpdateService>(
        pair_.app(),
        AppUpdateService::Options{
            .https_clients = [settings = ClientSettings()] { return NewCurlHttpsClient(settings); },
            .feed_url = LumitroveUpdateFeedUrl()});
  }

  // One scripted answer with a manifest for version 63. Brace lists of pairs become JSON objects,
  // while `notes`, two plain strings, becomes an array.
  nlohmann::json Feed(int64_t size_bytes, const std::string& path = kPackagePath) const {
    return {{"status", 200},
            {"json",
             {{"versionCode", 63},
              {"versionName", "1.2.0"},
              {"apkUrl", "https://" + kHost + path},
              {"sizeBytes", size_bytes},
              {"notes", {"Быстрее", "надёжнее"}}}}};
  }

  fakeservice::FakeService service_{nullptr, {.hosts = {kHost}}};
  std::string dir_;
  ui::testing::MessengerPair pair_;
  // Built from pair_, so it must stay declared after it; destruction then runs in the safe reverse
  // order.
  ui::testing::ScriptedChannel host_{pair_.host(), "lumitrove/update"};
};

TEST_F(AppUpdateFlowTest, FindsTheUpdateAndDownloadsThePackageWithProgress) {
  service_.SetRoutes({{"GET /update/linux.json", {Feed(kPackageSize)}},
                      {"GET " + kPackagePath, {{{"status", 200}, {"fill", kPackageSize}}}}});
  std::unique_ptr<AppUpdateService> updates = Service();
  const std::optional<AppUpdateInfo> info = Await(updates->CheckForUpdate());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version_code, 63);
  // The feed's two notes come back as one line, joined by the reader's separator.
  EXPECT_EQ(info->notes, "Быстрее · надёжнее");

  // The checksum the broker will check it against.
  AppUpdateInfo with_digest = *info;
  // The feed carries no sha256, so the test adds one: the digest of kPackageSize bytes of 'x',
  // which is what `fill` is expected to serve.
  with_digest.sha256 = Sha256Hex(std::string(kPackageSize, 'x'));
  std::vector<double> progress;
  const std::string path =
      Await(updates->DownloadUpdate(with_digest, [&](double p) { progress.push_back(p); }));
  EXPECT_EQ(path, dir_ + "/lumitrove-63.deb");
  EXPECT_EQ(Sha256Hex(FileContents(path).value_or("")), *with_digest.sha256);
  // Several reports that never fall, start below 1 and end at exactly 1 show that progress follows
  // the chunks instead of jumping once at the end.
  ASSERT_GE(progress.size(), 3u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  EXPECT_LT(progress.front(), 1.0);
  EXPECT_EQ(progress.back(), 1.0);

  const std::vector<nlohmann::json> requests = service_.Requests();
  // One request for the feed and one for the package: the download works from the info it is given
  // and does not fetch the feed again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/update/linux.json");
  EXPECT_EQ(requests[1]["path"], kPackagePath);
  EXPECT_TRUE(Await(updates->VerifyDownloadedUpdate(with_digest, path)));
}

// Each case has the feed point to /downloads/old.deb and varies what that address answers. The
// file is still expected as lumitrove-63.deb, so its name does not follow the address in the feed.
// A failed download must leave no file under that name.
TEST_F(AppUpdateFlowTest, DownloadOutcomes) {
  struct Case {
    const char* name;
    nlohmann::json package_routes;  // on top of the feed
    int64_t size_bytes;             // the feed's
    std::string outcome;
    bool file_left;
  };
  const std::string kDownloadFailed = kDownloadFailedText;
  const std::vector<Case> cases = {
      {"followed redirect",
       {{"GET /downloads/old.deb",
         {{{"status", 302}, {"headers", {{"Location", kPackagePath}}}, {"body", ""}}}},
        {"GET " + kPackagePath, {{{"status", 200}, {"fill", 4096}}}}},
       4096,
       "succeeded",
       true},
      {"redirect off HTTPS",
       {{"GET /downloads/old.deb",
         {{{"status", 302},
           {"headers", {{"Location", "http://" + kHost + kPackagePath}}},
           {"body", ""}}}}},
       4096,
       "https_failed",
       false},
      {"larger than the feed says",
       {{"GET /downloads/old.deb", {{{"status", 200}, {"fill", 8192}}}}},
       4096,
       kDownloadFailed,
       false},
      {"server error",
       {{"GET /downloads/old.deb", {{{"status", 500}, {"body", "oops"}}}}},
       4096,
       "Сервер вернул 500",
       false},
  };
  for (const Case& c : cases) {
    nlohmann::json routes = c.package_routes;
    // A queue of one answer: a braced single value would be the value itself to some compilers.
    routes["GET /update/linux.json"] =
        nlohmann::json::array({Feed(c.size_bytes, "/downloads/old.deb")});
    service_.SetRoutes(routes);
    const std::string target = dir_ + "/lumitrove-63.deb";
    // The cases share dir_, and the first one leaves its file behind; without this the later
    // checks for an absent file would fail.
    std::remove(target.c_str());
    std::unique_ptr<AppUpdateService> updates = Service();
    const std::optional<AppUpdateInfo> info = Await(updates->CheckForUpdate());
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(FailureOf(updates->DownloadUpdate(*info, {})), c.outcome) << c.name;
    EXPECT_EQ(g_file_test(target.c_str(), G_FILE_TEST_EXISTS), c.file_left) << c.name;
  }
}

TEST_F(AppUpdateFlowTest, FeedFailures) {
  struct Case {
    const char* name;
    nlohmann::json response;
    std::string outcome;
  };
  // The first three cases end in an exception whose text is compared. The last offers version 62,
  // the installed one, which is no failure but an empty result.
  const std::vector<Case> cases = {
      {"server error", {{"status", 503}, {"body", "later"}}, "Сервер обновлений вернул 503"},
      {"not an object", {{"status", 200}, {"json", {1, 2}}}, "Манифест обновления поврежден"},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, "Манифест обновления не читается"},
      {"same version",
       {{"status", 200},
        {"json", {{"versionCode", 62}, {"versionName", "1.1.54"}, {"url", "https://x/a.deb"}}}},
       "no update"},
  };
  for (const Case& c : cases) {
    service_.SetRoutes({{"GET /update/linux.json", {c.response}}});
    std::unique_ptr<AppUpdateService> updates = Service();
    ui::Future<std::optional<AppUpdateInfo>> check = updates->CheckForUpdate();
    std::string outcome = FailureOf(check);
    // FailureOf only tells that the check succeeded; the empty optional is what separates "no
    // update" from an offer.
    if (outcome == "succeeded" && !ui::testing::OutcomeOf(check)) outcome = "no update";
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// Drives the client directly, without the update service, to pin down its time limits, its early
// stop and its certificate check.
TEST_F(AppUpdateFlowTest, ClientLimitsAndStops) {
  // The headers of /slow come after 3000 ms, well past the 200 ms limits below but within the 5 s
  // and 10 s ones, so only the limit under test can fire.
  service_.SetRoutes(
      {{"GET /slow", {{{"status", 200}, {"delay_headers_ms", 3000}, {"body", "late"}}}},
       {"GET /big", {{{"status", 200}, {"fill", 1 << 20}}}}});
  std::unique_ptr<HttpsClient> client = NewCurlHttpsClient(ClientSettings());
  const std::string base = "https://" + kHost;
  // The head's own limit, and the whole exchange's when it is the nearer one.
  for (const HttpsRequest& slow :
       {HttpsRequest{.url = base + "/slow", .connect_timeout = 5s, .head_timeout = 200ms},
        HttpsRequest{.url = base + "/slow",
        .connect_timeout = 5s,
        .head_timeout = 10s,
        .total_timeout = 200ms}}) {
    // Both limits end in the same code; the printed head timeout, 200 or 10000, tells which
    // request failed.
    EXPECT_EQ(FailureOf(client->Fetch(slow, {})), "https_timeout") << slow.head_timeout.count();
  }

  size_t received = 0;
  const HttpsOutcome stopped =
      Await(client->Fetch({.url = base + "/big", .connect_timeout = 5s, .head_timeout = 10s},
                          {.on_body = [&](std::string_view chunk) {
                            // Returning false stops the transfer. The chunk that crosses 1000
                            // bytes is still counted, so the total may exceed 1000.
                            received += chunk.size();
                            return received < 1000;
                          }}));
  // A stop asked for by the callback completes the future normally, with the flag set and the head
  // still filled in.
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.head.status, 200);
  EXPECT_EQ(stopped.head.content_length, 1 << 20);
  EXPECT_LT(received, size_t{1} << 20);

  // The service's certificate is trusted only through the test's own authority.
  std::unique_ptr<HttpsClient> untrusting =
      NewCurlHttpsClient({.connect_to = ClientSettings().connect_to});
  // connect_to is kept, so the request still reaches the local server and only the missing ca_file
  // differs from the client above.
  EXPECT_EQ(FailureOf(untrusting->Fetch(
                {.url = base + "/big", .connect_timeout = 5s, .head_timeout = 10s}, {})),
            "https_failed");
}

}  // namespace
}  // namespace lumitrove::app
