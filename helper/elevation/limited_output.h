#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumitrove::elevation {

// One maximum frame with its length prefix: the most a root worker may answer.
inline constexpr size_t kMaxWorkerOutput = 8 * 1024 * 1024 + 4;

// A byte buffer that refuses a write which would take its content past a limit; a refused
// write stores none of its bytes.
class LimitedOutput {
 public:
  explicit LimitedOutput(size_t limit = kMaxWorkerOutput) : limit_(limit) {}

  base::Status Write(std::string_view bytes);
  const std::string& data() const { return data_; }

 private:
  size_t limit_;
  std::string data_;
};

}  // namespace lumitrove::elevation
