#pragma once

// Test-only: a packet engine whose behaviour a test scripts, and which records how it was built.
// It holds the TUN device it is given (so the interface stays attached) and moves no packets.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/tunnel/engine.h"

namespace lumitrove::tunnel::testing {

struct EngineScript {
  std::mutex mu;
  // Script (set before the build or probe it should affect).
  std::optional<std::string> build_error;
  std::optional<std::string> probe_error;
  bool probe_handshakes = true;  // a probe stamps the handshake time with the current time
  std::function<void(const base::Context&)> on_probe;  // runs first in every probe
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
  // Records.
  std::vector<engine::Config> configs;
  std::vector<std::string> settings;
  int built = 0;
  int closed = 0;
  // The newest engine's failure flag, for the watcher to notice.
  std::shared_ptr<std::atomic<bool>> failed;

  void FailCurrent() {
    std::lock_guard lock(mu);
    if (failed) failed->store(true);
  }
};

class ScriptedEngine final : public Engine {
 public:
  ScriptedEngine(std::shared_ptr<EngineScript> script, base::UniqueFd tun)
      : script_(std::move(script)), tun_(std::move(tun)) {
    std::lock_guard lock(script_->mu);
    script_->failed = failed_;
  }
  ~ScriptedEngine() override { Close(); }

  awg::DeviceSnapshot Snapshot() override {
    std::lock_guard lock(script_->mu);
    awg::PeerSnapshot peer;
    peer.rx_bytes = script_->rx_bytes;
    peer.tx_bytes = script_->tx_bytes;
    peer.last_handshake_unix_nanos = handshake_ms_.load() * 1'000'000;
    return awg::DeviceSnapshot{{peer}};
  }
  base::Status ProbeTunnel(const base::Context& ctx) override {
    std::function<void(const base::Context&)> hook;
    {
      std::lock_guard lock(script_->mu);
      hook = script_->on_probe;
    }
    if (hook) hook(ctx);
    if (ctx.Done()) return ctx.Err();
    std::lock_guard lock(script_->mu);
    if (script_->probe_error) return base::Error(*script_->probe_error);
    if (script_->probe_handshakes) {
      handshake_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    }
    return base::Ok();
  }
  void Close() override {
    std::lock_guard lock(script_->mu);
    if (!tun_.valid()) return;
    tun_.Reset();
    ++script_->closed;
  }
  bool Failed() override { return failed_->load(); }

 private:
  std::shared_ptr<EngineScript> script_;
  base::UniqueFd tun_;
  std::atomic<std::int64_t> handshake_ms_{0};
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

inline EngineFactory ScriptedEngineFactory(std::shared_ptr<EngineScript> script) {
  return [script](const engine::Config& config, const std::string& settings, base::UniqueFd tun,
                  Protector, const net::Physical&) -> base::Result<std::unique_ptr<Engine>> {
    {
      std::lock_guard lock(script->mu);
      script->configs.push_back(config);
      script->settings.push_back(settings);
      if (script->build_error) return base::Error(*script->build_error);
      ++script->built;
    }
    return std::unique_ptr<Engine>(std::make_unique<ScriptedEngine>(script, std::move(tun)));
  };
}

}  // namespace lumitrove::tunnel::testing
