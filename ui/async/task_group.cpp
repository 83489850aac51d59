/*
 * Keeps operations that nobody awaits alive in a map keyed by the address of their state, and lets
 * each go when it completes, reporting its error if asked to.
 */
#include "ui/async/task_group.h"

#include <utility>

#include "ui/async/error_reporter.h"

namespace lumitrove::ui {

TaskGroup::TaskGroup() : self_(std::make_shared<TaskGroup*>(this)) {}

TaskGroup::~TaskGroup() {
  // Expires the waiters' weak reference first, so one that runs during the destruction returns
  // without touching the map.
  self_.reset();
  // Destroying the frames runs their destructors, which must find the map already empty.
  auto doomed = std::exchange(kept_, {});
  doomed.clear();
}

void TaskGroup::Keep(std::shared_ptr<internal::StateBase> state, bool report_error) {
  if (state->completed()) {
    if (report_error && state->error() != nullptr) {
      CurrentScheduler().Post([error = state->error()] { ReportError(error); });
    }
    return;
  }
  const internal::StateBase* key = state.get();
  // A state already kept gets no second waiter, so its error is reported at most once, by the
  // first call's flag.
  if (!kept_.emplace(key, state).second) return;
  state->AddWaiter([group = std::weak_ptr<TaskGroup*>(self_), key, report_error] {
    std::shared_ptr<TaskGroup*> alive = group.lock();
    if (alive == nullptr) return;
    // The extracted node owns the state until this waiter returns, so its error can still be read.
    auto kept = (*alive)->kept_.extract(key);
    if (!kept.empty() && report_error && kept.mapped()->error() != nullptr) {
      ReportError(kept.mapped()->error());
    }
  });
}

}  // namespace lumitrove::ui
