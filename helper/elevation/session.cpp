/*
 * Takes a slot without blocking: a failed exchange reloads the count and retries only while it is
 * positive, so acquiring never drives it below zero.
 */
#include "helper/elevation/session.h"

namespace lumitrove::elevation {

bool NetworkSlots::TryAcquire() {
  int free = free_.load();
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

}  // namespace lumitrove::elevation
