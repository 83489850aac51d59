#pragma once

// A real update controller for the update views' tests and pictures: the broker's update
// channel and the update servers are scripted, and the controller is walked through its own
// steps (check, download, install) to the stage a test or a picture needs. The broker's answers
// are delivered through the scheduler current when the rig is made.

#include <memory>
#include <string>
#include <vector>

#include "app/core/testing/fake_update_https.h"
#include "app/screens/update/app_update_controller.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app::testing {

// The installed version is 1.1.54; the feed offers 1.2.63 unless `latest` is set.
struct UpdateRigOptions {
  bool mandatory = false;
  // The feed names the package's size (8.5 МБ).
  bool size_known = true;
  // The feed offers the installed version: a check finds nothing.
  bool latest = false;
  // The broker cannot tell the installed version, so no check gets past it.
  bool version_unknown = false;
  // Once the start-up check has answered, every later one waits for the feed for good.
  bool later_checks_held = false;
  // The download stalls with two fifths of the package received.
  bool download_stalls = false;
};

class UpdateRig {
 public:
  explicit UpdateRig(UpdateRigOptions options = {});
  ~UpdateRig();
  UpdateRig(const UpdateRig&) = delete;
  UpdateRig& operator=(const UpdateRig&) = delete;

  AppUpdateController& controller() { return *controller_; }

  // Disposes the controller and answers whatever is still held, so that its waits end; run the
  // scheduler before the rig goes, so that no answer is left queued for a messenger that is
  // gone. The destructor closes a rig that was not closed.
  void Close();

  // Starts the controller and, as each step ends, takes the next one towards `target`: the
  // start-up check finds the update (`available`), its action downloads it (`downloading`
  // holds the package's answer, `error` gets a failing one) and the next installs it
  // (`installing` holds the broker's answer). Reached once the scheduler has run the steps;
  // from there on the rig leaves the controller alone.
  void Head(AppUpdateStage target);

  // Feed requests made so far.
  int checks() const;
  // Later checks wait for the feed's answer until ReleaseChecks.
  void HoldChecks();
  void ReleaseChecks();

 private:
  void Step();

  UpdateRigOptions options_;
  std::string dir_;
  FakeUpdateHttps https_;
  ui::testing::MessengerPair pair_;
  ui::testing::ScriptedChannel broker_;
  std::shared_ptr<AppUpdateController> controller_;
  AppUpdateStage target_ = AppUpdateStage::kIdle;
  // Once the target is reached the rig takes no more steps; the test or the user does.
  bool reached_ = false;
  ChangeNotifier::ListenerId listener_ = 0;
  bool stepping_ = false;
  bool closed_ = false;
  std::vector<ui::MethodResponder> held_installs_;
};

class UpdateStagePreviewState;

// A view over a rig at `stage`, for the rendering tool: the rig lives as long as the view.
struct UpdateStagePreview {
  AppUpdateStage stage = AppUpdateStage::kAvailable;
  UpdateRigOptions options{};
  std::function<ui::WidgetRef(AppUpdateController*)> builder{};
  ui::Key key{};
  using StateType = UpdateStagePreviewState;
};

class UpdateStagePreviewState final : public ui::State<UpdateStagePreview> {
 public:
  void InitState() override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

 private:
  std::unique_ptr<UpdateRig> rig_;
};

}  // namespace lumitrove::app::testing
