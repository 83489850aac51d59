#pragma once

#include <memory>
#include <string>

namespace lumitrove::ui {

class Element;

// Names a widget among its siblings so that it keeps its element (and state) when the list
// around it changes, and lets tests find it. A global key is unique in the whole tree and
// reaches the element (or state) that currently carries it.
class Key {
 public:
  Key() = default;
  Key(std::string value) : value_(std::move(value)) {}  // NOLINT: implicit, keys are texts
  Key(const char* value) : value_(value) {}             // NOLINT: implicit

  static Key Global() {
    Key key{};
    key.slot_ = std::make_shared<Slot>();
    return key;
  }

  bool empty() const { return value_.empty() && !slot_; }
  bool is_global() const { return slot_ != nullptr; }
  const std::string& value() const { return value_; }
  // The element that carries this global key now, or null.
  Element* element() const { return slot_ ? slot_->element : nullptr; }

  friend bool operator==(const Key& a, const Key& b) {
    return a.slot_ == b.slot_ && a.value_ == b.value_;
  }

 private:
  friend class Element;
  struct Slot {
    Element* element = nullptr;
  };
  std::string value_{};
  std::shared_ptr<Slot> slot_{};
};

}  // namespace lumitrove::ui
