#include "base/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace lumitrove::base {
namespace {

// Two per connection for the engine's 256 flows of two connections each, with room to spare;
// beyond that a released descriptor is closed.
constexpr std::size_t kMaxSpares = 1024;

struct Spares {
  std::mutex mu;
  std::vector<UniqueFd> fds;
};

Spares& TheSpares() {
  static Spares* spares = new Spares;  // outlives every owner, statics included
  return *spares;
}

}  // namespace

WakeFd::WakeFd() {
  Spares& spares = TheSpares();
  {
    std::lock_guard lock(spares.mu);
    if (!spares.fds.empty()) {
      fd_ = std::move(spares.fds.back());
      spares.fds.pop_back();
      return;
    }
  }
  fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

WakeFd::~WakeFd() { GiveBack(); }

int WakeFd::SpareCount() {
  Spares& spares = TheSpares();
  std::lock_guard lock(spares.mu);
  return static_cast<int>(spares.fds.size());
}

WakeFd& WakeFd::operator=(WakeFd&& other) noexcept {
  if (this != &other) {
    GiveBack();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void WakeFd::Signal() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void WakeFd::Drain() const {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
}

void WakeFd::GiveBack() {
  if (!fd_) return;
  Drain();  // the next owner starts unsignalled
  Spares& spares = TheSpares();
  std::lock_guard lock(spares.mu);
  if (spares.fds.size() < kMaxSpares) spares.fds.push_back(std::move(fd_));
  fd_.Reset();
}

}  // namespace lumitrove::base
