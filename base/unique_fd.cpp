#include "base/unique_fd.h"

#include <unistd.h>

namespace lumitrove::base {

void UniqueFd::Reset(int fd) {
  int old = std::exchange(fd_, fd);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (old >= 0) ::close(old);
}

}  // namespace lumitrove::base
