/*
 * Walks an AppUpdateController through its stages against scripted broker and HTTPS answers. The
 * constructor scripts the answers and adds a listener; Head puts in place the package answer its
 * target needs and starts the controller. After that a controller change posts a Step, which
 * triggers the primary action or stops at the target. Close ends the waits, and the preview state
 * ties a rig's life to a view.
 */
#include "app/screens/testing/update_rig.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/testing/update_files.h"
#include "ui/async/scheduler.h"
#include "ui/async/spawn.h"
#include "ui/async/testing/scheduler_post.h"

namespace lumitrove::app::testing {
namespace {

constexpr const char* kFeed = kUpdateFeedUrl;
constexpr const char* kPackageUrl = kUpdatePackageUrl;
constexpr const char* kPackage = kUpdatePackage;

Json Manifest(const UpdateRigOptions& options) {
  // With `latest` set, 54 equals the version code the broker reports as installed, so the feed
  // offers nothing newer; 63 is above it.
  Json manifest{{"versionCode", options.latest ? 54 : 63},
                {"versionName", options.latest ? "1.1.54" : "1.2.63"},
                {"apkUrl", kPackageUrl},
                {"sha256", Sha256Hex(kPackage)},
                {"mandatory", options.mandatory}};
  // The size the feed names bounds the download; the package itself is smaller.
  if (options.size_known) manifest["sizeBytes"] = 8912896;
  return manifest;
}

}  // namespace

UpdateRig::UpdateRig(UpdateRigOptions options)
    : options_(options),
      pair_(ui::testing::PostTo(ui::CurrentScheduler())),
      broker_(pair_.host(), "lumitrove/update") {
  gchar* dir = g_dir_make_tmp("lumitrove-update-rig-XXXXXX", nullptr);
  // When no directory can be made, the fallback path still lets the destructor's rm succeed, since
  // -f ignores a missing path.
  dir_ = dir ? dir : "/nonexistent";
  g_free(dir);

  if (options_.version_unknown) {
    broker_.Fail("currentVersion", "update_version_unknown", "");
  } else {
    broker_.Reply("currentVersion", ui::ValueMap{{"versionName", "1.1.54"}, {"versionCode", 54}});
  }
  broker_.Reply("readUpdatePreferences", "");
  broker_.On("writeUpdatePreferences",
             [](const ui::Value&, ui::MethodResponder r) { r.Success(); });
  broker_.Reply("updateCacheDir", dir_);
  broker_.On("sha256File", AnswerSha256File);
  broker_.On("installUpdate", [this](const ui::Value&, ui::MethodResponder r) {
    held_installs_.push_back(std::move(r));
  });
  https_.Serve(kFeed, {.status = 200, .chunks = {Manifest(options_).dump()}});
  https_.Serve(kPackageUrl, {.chunks = {kPackage}});

  controller_ = AppUpdateController::Create(std::make_unique<AppUpdateService>(
      pair_.app(),
      AppUpdateService::Options{.https_clients = https_.factory(), .feed_url = kFeed}));
  listener_ = controller_->AddListener([this] {
    // The next step is taken after the controller has told everyone of this one.
    if (stepping_) return;
    // Changes that arrive while a step is queued share it. The flag drops before Step runs, so
    // that changes Step itself causes can queue the next one.
    stepping_ = true;
    ui::CurrentScheduler().Post([weak = std::weak_ptr<AppUpdateController>(controller_), this] {
      if (weak.expired()) return;
      stepping_ = false;
      Step();
    });
  });
}

void UpdateRig::Close() {
  if (closed_) return;
  closed_ = true;
  // Removed first, so that disposal and the answers below queue no further steps.
  controller_->RemoveListener(listener_);
  controller_->Dispose();
  for (ui::MethodResponder& r : held_installs_) r.Success();
  held_installs_.clear();
  https_.Release(kFeed);
  https_.Release(kPackageUrl);
}

UpdateRig::~UpdateRig() {
  Close();
  g_autofree gchar* command = g_strdup_printf("rm -rf '%s'", dir_.c_str());
  if (std::system(command) != 0) std::fprintf(stderr, "update rig: %s left behind\n", dir_.c_str());
}

void UpdateRig::Head(AppUpdateStage target) {
  target_ = target;
  if (target == AppUpdateStage::kDownloading && options_.download_stalls) {
    const std::string package = kPackage;
    std::vector<std::string> fifths;
    // A package of 100 bytes gives five chunks of 20; the hold after two of them leaves 40 of the
    // announced 100 received.
    for (size_t at = 0; at < package.size(); at += package.size() / 5) {
      fifths.push_back(package.substr(at, package.size() / 5));
    }
    https_.Serve(kPackageUrl, {.content_length = static_cast<int64_t>(package.size()),
                               .chunks = fifths,
                               .held = true,
                               .chunks_before_hold = 2});
  } else if (target == AppUpdateStage::kDownloading) {
    https_.Serve(kPackageUrl, {.chunks = {kPackage}, .held = true});
  } else if (target == AppUpdateStage::kError) {
    https_.Serve(kPackageUrl, {.status = 404});
  }
  ui::Spawn(controller_->Initialize());
}

void UpdateRig::Step() {
  const AppUpdateStage stage = controller_->stage();
  // Holding the feed before the start-up check has asked and left kChecking would stall that check
  // too. This stands ahead of the return below, so it also applies once the target is reached.
  if (options_.later_checks_held && checks() > 0 && stage != AppUpdateStage::kChecking) {
    HoldChecks();
  }
  if (reached_ || stage == target_) {
    reached_ = true;
    return;
  }
  const bool past_available =
      target_ == AppUpdateStage::kDownloading || target_ == AppUpdateStage::kDownloaded ||
      target_ == AppUpdateStage::kInstalling || target_ == AppUpdateStage::kError;
  // For kInstalling the action runs twice, at kAvailable to download and at kDownloaded to
  // install; for kError it runs once, and the download then meets the 404.
  if ((stage == AppUpdateStage::kAvailable && past_available) ||
      (stage == AppUpdateStage::kDownloaded && target_ == AppUpdateStage::kInstalling)) {
    controller_->HandlePrimaryAction();
  }
}

void UpdateRig::HoldChecks() {
  https_.Serve(kFeed, {.status = 200, .chunks = {Manifest(options_).dump()}, .held = true});
}

void UpdateRig::ReleaseChecks() {
  // The open answer is served before the held one is released, so that checks made afterwards do
  // not wait again.
  https_.Serve(kFeed, {.status = 200, .chunks = {Manifest(options_).dump()}});
  https_.Release(kFeed);
}

int UpdateRig::checks() const {
  int n = 0;
  for (const HttpsRequest& r : https_.requests()) n += r.url == kFeed;
  return n;
}

void UpdateStagePreviewState::InitState() {
  rig_ = std::make_unique<UpdateRig>(widget().options);
  rig_->Head(widget().stage);
}

// Destroying the rig closes it, which disposes the controller the built view points to.
void UpdateStagePreviewState::Dispose() { rig_.reset(); }

ui::WidgetRef UpdateStagePreviewState::Build(ui::BuildContext&) {
  return widget().builder(&rig_->controller());
}

}  // namespace lumitrove::app::testing
