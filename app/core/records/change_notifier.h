#pragma once

// The observable half of the application's controllers: screens register a listener and rebuild
// when the controller says it changed. Everything runs on the one main loop.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lumitrove::app {

class ChangeNotifier {
 public:
  using ListenerId = std::uint64_t;

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  // The id RemoveListener takes. A listener added while the others are being told is told from
  // the next change on.
  ListenerId AddListener(std::function<void()> listener);
  // A listener removed while the others are being told is not told any more.
  void RemoveListener(ListenerId id);
  std::size_t listener_count() const { return listeners_.size(); }

 protected:
  void NotifyListeners();
  // Forgets every listener for good: the owner has been disposed.
  void ReleaseListeners();

 private:
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
  ListenerId last_id_ = 0;
  bool released_ = false;
};

}  // namespace lumitrove::app
