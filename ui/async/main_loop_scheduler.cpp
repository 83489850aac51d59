#include "ui/async/main_loop_scheduler.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace lumitrove::ui {
namespace {

// Sources with a ready time only: GLib dispatches them once the monotonic clock reaches it.
gboolean DispatchToCallback(GSource* /*source*/, GSourceFunc callback, gpointer data) {
  return callback(data);
}

GSourceFuncs ready_time_source = {nullptr, nullptr, DispatchToCallback, nullptr, nullptr, nullptr};

// Queued tasks run at the priority of every other delivery on the loop (the engine's messenger
// hops, the broker bridge's drain, input events). Timers come just below: when the loop comes
// back from a long stretch of work with a timer and a delivery both due, every delivery already
// queued, and every task it queues in turn, runs first. So an answer that arrived before its
// deadline was observed completes its call instead of losing to the time-out.
constexpr int kTaskPriority = G_PRIORITY_DEFAULT;
constexpr int kTimerPriority = G_PRIORITY_DEFAULT + 1;

GSource* NewSource(GMainContext* context, const char* name, int priority, GSourceFunc callback,
                   void* data) {
  GSource* source = g_source_new(&ready_time_source, sizeof(GSource));
  g_source_set_name(source, name);
  g_source_set_priority(source, priority);
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  // The context's reference keeps it until g_source_destroy.
  g_source_unref(source);
  return source;
}

}  // namespace

struct MainLoopScheduler::Timer {
  MainLoopScheduler* scheduler;
  TimerId id;
  GSource* source;
  Task task;
};

MainLoopScheduler::MainLoopScheduler(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      queue_source_(
          NewSource(context_, "lumitrove queued tasks", kTaskPriority, &DispatchQueue, this)) {}

MainLoopScheduler::~MainLoopScheduler() {
  ShutDown();
  g_source_destroy(queue_source_);
  for (auto& [id, timer] : timers_) g_source_destroy(timer->source);
  g_main_context_unref(context_);
}

MainLoopScheduler& MainLoopScheduler::Default() {
  static MainLoopScheduler scheduler;
  return scheduler;
}

void MainLoopScheduler::Post(Task task) {
  if (is_shut_down()) return;
  queue_.push_back(std::move(task));
  g_source_set_ready_time(queue_source_, 0);
}

Scheduler::TimerId MainLoopScheduler::PostDelayed(Duration delay, Task task) {
  if (is_shut_down()) return 0;
  const auto micros = std::chrono::ceil<std::chrono::microseconds>(std::max(delay, Duration{}));
  auto timer = std::make_unique<Timer>();
  timer->scheduler = this;
  timer->id = ++last_timer_id_;
  timer->task = std::move(task);
  timer->source = NewSource(context_, "lumitrove timer", kTimerPriority, &FireTimer, timer.get());
  g_source_set_ready_time(timer->source, g_get_monotonic_time() + micros.count());
  return timers_.emplace(timer->id, std::move(timer)).first->first;
}

void MainLoopScheduler::Cancel(TimerId id) {
  auto node = timers_.extract(id);
  if (!node.empty()) g_source_destroy(node.mapped()->source);
}

WallTime MainLoopScheduler::WallNow() const { return std::chrono::system_clock::now(); }

MonotonicTime MainLoopScheduler::MonotonicNow() const {
  return MonotonicTime(std::chrono::microseconds(g_get_monotonic_time()));
}

int MainLoopScheduler::DispatchQueue(void* scheduler) {
  auto* self = static_cast<MainLoopScheduler*>(scheduler);
  for (std::size_t n = self->queue_.size(); n > 0 && !self->queue_.empty(); --n) {
    Task task = std::move(self->queue_.front());
    self->queue_.pop_front();
    RunTask(task);
  }
  if (self->queue_.empty()) g_source_set_ready_time(self->queue_source_, -1);
  return G_SOURCE_CONTINUE;
}

int MainLoopScheduler::FireTimer(void* timer) {
  auto* fired = static_cast<Timer*>(timer);
  // Out of the map before it runs: the task may cancel its own id or post new timers.
  auto node = fired->scheduler->timers_.extract(fired->id);
  RunTask(node.mapped()->task);
  return G_SOURCE_REMOVE;
}

}  // namespace lumitrove::ui
