/*
 * Runs the toolkit's clock and one-shot timers on GLib: each posted task sits in a heap slot that
 * GLib passes to Fire and finally to Free, while pending_ maps the caller's id to the GLib source
 * for Cancel.
 */
#include "ui/toolkit/time_source.h"

#include <glib.h>

#include <map>
#include <memory>

namespace lumitrove::ui {
namespace {

class GLibTimeSource final : public TimeSource {
 public:
  Duration Now() const override { return Duration(g_get_monotonic_time()); }

  uint64_t PostDelayed(Duration delay, std::function<void()> task) override {
    const uint64_t id = ++next_id_;
    auto* slot = new Slot{this, id, std::move(task)};
    // Rounds up to whole milliseconds so that a task does not run early: 1001 microseconds become
    // 2 ms. A negative delay becomes 0.
    const auto ms = static_cast<guint>(std::max<int64_t>(0, (delay.count() + 999) / 1000));
    slot->source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GLibTimeSource::Fire, slot,
                                      &GLibTimeSource::Free);
    pending_[id] = slot->source;
    return id;
  }

  void Cancel(uint64_t id) override {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    g_source_remove(it->second);
    pending_.erase(it);
  }

 private:
  struct Slot {
    GLibTimeSource* owner;
    uint64_t id;
    std::function<void()> task;
    guint source = 0;
  };
  static gboolean Fire(gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    // Erased before the task runs, so a task that cancels its own id finds nothing to remove.
    slot->owner->pending_.erase(slot->id);
    auto task = std::move(slot->task);
    if (task) task();
    return G_SOURCE_REMOVE;
  }
  static void Free(gpointer data) { delete static_cast<Slot*>(data); }

  uint64_t next_id_ = 0;
  std::map<uint64_t, guint> pending_;
};

}  // namespace

TimeSource& MainLoopTimeSource() {
  static GLibTimeSource source;
  return source;
}

}  // namespace lumitrove::ui
