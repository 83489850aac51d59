#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "ui/async/future.h"

namespace lumitrove::ui {

// Owns the operations that belong to one object and that nobody awaits. Like Spawn, each runs
// to its end and an error that escapes it goes to the error reporter; unlike Spawn, they end
// with their owner: destroying the group destroys every operation still pending, so no
// coroutine is resumed into an object that is gone. A screen or controller keeps one as its
// last member, and starts its fire-and-forget work in it.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  template <typename T>
  void Spawn(Future<T> operation) {
    Keep(internal::Access::StateOf(operation), /*report_error=*/true);
  }

  // Operations still pending.
  std::size_t size() const { return kept_.size(); }

 private:
  friend void internal::Detach(std::shared_ptr<internal::StateBase> state, bool report_error);

  // Keeps `state` until it completes; then lets it go and, with `report_error`, reports the
  // error it failed with.
  void Keep(std::shared_ptr<internal::StateBase> state, bool report_error);

  // Expires when the group is destroyed; completions that come later find it gone.
  std::shared_ptr<TaskGroup*> self_;
  std::unordered_map<const internal::StateBase*, std::shared_ptr<internal::StateBase>> kept_;
};

}  // namespace lumitrove::ui
