#include "ui/async/spawn.h"

#include <utility>

#include "ui/async/task_group.h"

namespace lumitrove::ui::internal {

void Detach(std::shared_ptr<StateBase> state, bool report_error) {
  Scheduler& scheduler = CurrentScheduler();
  // A scheduler that has shut down keeps nothing: the operation goes with its last Future.
  if (scheduler.kept_ != nullptr) scheduler.kept_->Keep(std::move(state), report_error);
}

}  // namespace lumitrove::ui::internal
