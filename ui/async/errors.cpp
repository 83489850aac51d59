/*
 * Builds the application's errors; a timeout's message gives the limit in whole milliseconds,
 * rounded toward zero, so 2 s becomes "timed out after 2000 ms".
 */
#include "ui/async/errors.h"

#include <chrono>
#include <utility>

namespace lumitrove::ui {

AppError::AppError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)) {}

TimeoutError::TimeoutError(Duration limit)
    : AppError(
          "timeout",
          "timed out after " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
              " ms"),
      limit_(limit) {}

}  // namespace lumitrove::ui
