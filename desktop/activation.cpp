// The bridge's activation codes from later launches, on their way to the application.

#include "desktop/activation_link.h"
#include "desktop/native_bridge.h"

namespace lumitrove::desktop {

void NativeBridge::AddActivation(const std::string& code) {
  if (!IsActivationCode(code) || stopping_) return;
  {
    std::lock_guard lock(activation_mu_);
    if (!activation_sink_) {
      if (activations_.empty() || activations_.back() != code) activations_.push_back(code);
      while (activations_.size() > kMaxQueuedActivations) activations_.pop_front();
      return;
    }
  }
  PostToBridge([code](NativeBridge& bridge) { bridge.Deliver(code); });
}

void NativeBridge::SetActivationSink(std::function<void(const std::string&)> sink) {
  std::deque<std::string> taken;
  std::function<void(const std::string&)> old;
  {
    std::lock_guard lock(activation_mu_);
    old = std::exchange(activation_sink_, std::move(sink));
    taken.swap(activations_);
  }
  for (const std::string& code : taken) {
    PostToBridge([code](NativeBridge& bridge) { bridge.Deliver(code); });
  }
}

void NativeBridge::Deliver(const std::string& code) {
  // Under the lock, so a sink that has been replaced or cleared is never called afterwards.
  std::lock_guard lock(activation_mu_);
  if (activation_sink_) activation_sink_(code);
}

}  // namespace lumitrove::desktop
