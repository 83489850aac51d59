#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/base/unique_fd.h"

namespace lumitrove::siterouting {

// The kernel TUN device the engine was given, one IP packet per read and write. Close may be
// called any number of times from any task: it wakes a waiting read and closes the descriptor
// exactly once, never while a call still uses its number.
class LocalTun {
 public:
  explicit LocalTun(base::UniqueFd fd);
  LocalTun(const LocalTun&) = delete;
  LocalTun& operator=(const LocalTun&) = delete;

  // Waits for one packet; fails once ctx ends, the device is closed or the read fails.
  base::Result<size_t> Read(std::span<std::uint8_t> buffer, const base::Context& ctx);
  // One write of the whole packet; a shorter write is an error.
  base::Status Write(std::span<const std::uint8_t> packet);
  void Close();

 private:
  std::atomic<bool> closing_{false};  // keeps new calls from starving Close of the lock
  std::shared_mutex mu_;              // shared around each use of fd_, exclusive to close it
  base::UniqueFd fd_;
  base::UniqueFd wake_;  // eventfd, readable once closing
  std::mutex write_mu_;
};

}  // namespace lumitrove::siterouting
