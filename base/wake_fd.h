#pragma once

#include "base/unique_fd.h"

namespace lumitrove::base {

// An eventfd that one thread signals to wake another's poll (a moved deadline, a close). Every
// connection of the engine needs a pair, and connections come and go by the thousand each
// second: a released one goes back, drained, to a process-wide spare list for the next owner
// instead of being closed and made again.
class WakeFd {
 public:
  // Takes a spare eventfd or makes one; invalid when neither works (Signal and Drain do
  // nothing then, and a poll on -1 simply never reports it).
  WakeFd();
  ~WakeFd();
  WakeFd(WakeFd&&) noexcept = default;
  WakeFd& operator=(WakeFd&&) noexcept;
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // How many released descriptors wait on the spare list (open, owned by nobody).
  static int SpareCount();

  int get() const { return fd_.get(); }
  void Signal() const;
  // Clears a pending signal.
  void Drain() const;

 private:
  void GiveBack();
  UniqueFd fd_;
};

}  // namespace lumitrove::base
