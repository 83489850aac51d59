#include "ui/async/scheduler.h"

#include <utility>

#include "ui/async/error_reporter.h"
#include "ui/async/main_loop_scheduler.h"
#include "ui/async/task_group.h"

namespace lumitrove::ui {
namespace {

internal::SchedulerRef& InstalledScheduler() {
  static internal::SchedulerRef installed;
  return installed;
}

}  // namespace

Scheduler::Scheduler()
    : alive_(std::make_shared<const int>(0)), kept_(std::make_unique<TaskGroup>()) {}

Scheduler::~Scheduler() { ShutDown(); }

void Scheduler::ShutDown() {
  if (alive_ == nullptr) return;
  alive_.reset();
  // Destroying kept frames runs their destructors, which may try to post or cancel; every such
  // call now finds the scheduler gone.
  kept_.reset();
}

void Scheduler::RunTask(Task& task) {
  try {
    task();
  } catch (...) {
    ReportError(std::current_exception());
  }
}

Scheduler& CurrentScheduler() {
  if (Scheduler* installed = InstalledScheduler().get()) return *installed;
  return MainLoopScheduler::Default();
}

const Clock& CurrentClock() { return CurrentScheduler().clock(); }

ScopedScheduler::ScopedScheduler(Scheduler& scheduler)
    : previous_(std::exchange(InstalledScheduler(), internal::SchedulerRef(scheduler))) {}

ScopedScheduler::~ScopedScheduler() { InstalledScheduler() = previous_; }

}  // namespace lumitrove::ui
