#include "app/core/records/change_notifier.h"

#include <algorithm>

namespace lumitrove::app {

ChangeNotifier::ListenerId ChangeNotifier::AddListener(std::function<void()> listener) {
  const ListenerId id = ++last_id_;
  if (!released_) listeners_.emplace_back(id, std::move(listener));
  return id;
}

void ChangeNotifier::RemoveListener(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ChangeNotifier::NotifyListeners() {
  // A listener may add or remove listeners (its own screen going away): walk a snapshot of the
  // ids and call only those still registered, each through a copy of its function.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& entry : listeners_) ids.push_back(entry.first);
  for (ListenerId id : ids) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [id](const auto& entry) { return entry.first == id; });
    if (it == listeners_.end()) continue;
    std::function<void()> listener = it->second;
    listener();
  }
}

void ChangeNotifier::ReleaseListeners() {
  released_ = true;
  listeners_.clear();
}

}  // namespace lumitrove::app
