#pragma once

#include "ui/async/scheduler.h"
#include "ui/engine/main_loop.h"

namespace lumitrove::ui::testing {

// Queues the engine's deliveries on `scheduler`, so a messenger pair in a test answers channel
// calls in virtual time: MessengerPair pair(PostTo(scheduler_)). Work posted after the
// scheduler has shut down is dropped.
inline Post PostTo(Scheduler& scheduler) {
  return [scheduler = internal::SchedulerRef(scheduler)](std::function<void()> work) {
    if (Scheduler* alive = scheduler.get()) alive->Post(std::move(work));
  };
}

}  // namespace lumitrove::ui::testing
