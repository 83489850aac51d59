/*
 * Carries either an outcome or the Error that replaced it, so that a failing function can return
 * both through one type. Callers test ok() or the bool conversion first, then take the value or
 * the error; asking for the wrong one trips an assert. Calling an accessor on an rvalue lets the
 * content be moved out.
 */
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace lumitrove::base {

// A value or the Error that prevented it. Functions that can fail return Result<T>;
// Result<void> (alias Status) carries only the outcome.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  // The alternative is picked by position, not by type, which is what lets ok() test for index 0.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return Get(); }
  // Casting const away only shares the checked access in Get(), which changes nothing; the result
  // is const again.
  const T& value() const& { return const_cast<Result*>(this)->Get(); }
  // Gives a reference into this object; the value moves only when the caller takes it, and ok()
  // stays true afterwards.
  T&& value() && { return std::move(Get()); }
  T& operator*() & { return Get(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(Get()); }
  T* operator->() { return &Get(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  T& Get() {
    assert(ok());
    return std::get<0>(state_);
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  // Empty means success, so a default-constructed Status is ok.
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace lumitrove::base
