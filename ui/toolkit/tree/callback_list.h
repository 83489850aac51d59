#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lumitrove::ui {

// The callbacks told of one kind of event and its value, each under the id Add gave it.
template <typename T>
class CallbackList {
 public:
  uint64_t Add(std::function<void(T)> callback) {
    entries_.emplace_back(++next_id_, std::move(callback));
    return next_id_;
  }
  void Remove(uint64_t id) {
    std::erase_if(entries_, [id](const auto& entry) { return entry.first == id; });
  }
  // Calls those registered when the notification starts; they may add and remove callbacks
  // (themselves included) meanwhile.
  void Notify(T value) {
    const auto entries = entries_;
    for (const auto& [id, callback] : entries) callback(value);
  }

 private:
  std::vector<std::pair<uint64_t, std::function<void(T)>>> entries_;
  uint64_t next_id_ = 0;
};

}  // namespace lumitrove::ui
