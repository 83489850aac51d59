#pragma once

// An observable value: listeners hear of every change of the value (and of nothing else).

#include <utility>

#include "app/core/records/change_notifier.h"

namespace lumitrove::app {

template <typename T>
class ValueNotifier : public ChangeNotifier {
 public:
  explicit ValueNotifier(T value = T()) : value_(std::move(value)) {}

  const T& value() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    NotifyListeners();
  }
  // Listeners are forgotten and later changes tell nobody.
  void Dispose() { ReleaseListeners(); }

 private:
  T value_;
};

}  // namespace lumitrove::app
