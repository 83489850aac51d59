#pragma once

// Things that change and tell their listeners: controllers, observable values, and the
// widget that rebuilds when one of them notifies.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

class ChangeNotifier {
 public:
  ChangeNotifier() = default;
  virtual ~ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  uint64_t AddListener(std::function<void()> listener) {
    listeners_.push_back({++next_id_, std::move(listener)});
    return next_id_;
  }
  void RemoveListener(uint64_t id) {
    for (auto& l : listeners_) {
      if (l.id == id) l.fn = nullptr;  // removed during a notification: skipped, erased later
    }
    std::erase_if(listeners_, [&](const Entry& e) { return !e.fn && notifying_ == 0; });
  }

 protected:
  // Calls every listener registered when the notification starts; listeners may add or remove
  // listeners (themselves included) while it runs.
  void NotifyListeners() {
    ++notifying_;
    const size_t count = listeners_.size();
    for (size_t i = 0; i < count && i < listeners_.size(); ++i) {
      if (auto fn = listeners_[i].fn) fn();
    }
    --notifying_;
    if (notifying_ == 0) std::erase_if(listeners_, [](const Entry& e) { return !e.fn; });
  }

 private:
  struct Entry {
    uint64_t id{};
    std::function<void()> fn;
  };
  std::vector<Entry> listeners_{};
  uint64_t next_id_ = 0;
  int notifying_ = 0;
};

// A value that notifies when it is set to something different.
template <typename T>
class ValueNotifier : public ChangeNotifier {
 public:
  explicit ValueNotifier(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }
  void set_value(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    NotifyListeners();
  }

 private:
  T value_;
};

class ListenableBuilderState;
// Rebuilds `builder` whenever `listenable` notifies. The listenable must outlive the widget
// (controllers belong to the state that builds this).
struct ListenableBuilder {
  ChangeNotifier* listenable = nullptr;
  std::function<WidgetRef(BuildContext&)> builder;
  Key key{};
  using StateType = ListenableBuilderState;
};

class ListenableBuilderState final : public State<ListenableBuilder> {
 public:
  void InitState() override { Listen(); }
  void DidUpdateWidget(const ListenableBuilder& old) override {
    if (old.listenable != widget().listenable) {
      Unlisten(old.listenable);
      Listen();
    }
  }
  void Dispose() override { Unlisten(widget().listenable); }
  WidgetRef Build(BuildContext& context) override { return widget().builder(context); }

 private:
  void Listen() {
    if (widget().listenable) id_ = widget().listenable->AddListener([this] { SetState(); });
  }
  void Unlisten(ChangeNotifier* from) {
    if (from && id_) from->RemoveListener(id_);
    id_ = 0;
  }
  uint64_t id_ = 0;
};

}  // namespace lumitrove::ui
