#pragma once

// The small spinning arc of the busy buttons and of the power control while it works.

#include <memory>

#include "ui/toolkit/animation.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/framework.h"

namespace lumitrove::app {

class ProgressSpinnerState;

struct ProgressSpinner {
  double diameter = 16;
  double stroke = 2;
  ui::Color color = ui::Color(0xFFFFFFFF);
  ui::Key key{};
  using StateType = ProgressSpinnerState;
};

class ProgressSpinnerState final : public ui::State<ProgressSpinner> {
 public:
  void InitState() override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

 private:
  std::unique_ptr<ui::AnimationController> turn_;
  uint64_t listener_ = 0;
};

}  // namespace lumitrove::app
