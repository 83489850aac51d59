#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "ui/async/future.h"

namespace lumitrove::ui::testing {

// A completed future's outcome, read synchronously in a test: its value, or its error rethrown.
// A future that has not completed throws std::logic_error.
template <typename T>
T OutcomeOf(const Future<T>& future) {
  const auto& state = internal::Access::StateOf(future);
  if (!state->completed()) throw std::logic_error("future has not completed");
  return state->Get(/*take=*/false);
}

// The error a completed future failed with; null while it is pending or when it succeeded.
template <typename T>
std::exception_ptr ErrorOf(const Future<T>& future) {
  return internal::Access::StateOf(future)->error();
}

// The what() of an error that derives from std::exception.
inline std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace lumitrove::ui::testing
