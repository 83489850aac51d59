/*
 * Builds the packet engine on a DeviceBind and wraps it in an adapter, so that callers see only
 * the tunnel's Engine interface. DefaultEngine passes default options to NewDefaultEngine, which
 * does the construction and returns a failure unchanged. The adapter holds no state besides the
 * engine it owns and forwards each call to it.
 */
#include "helper/tunnel/default_engine.h"

#include "helper/tunnel/device_bind.h"

namespace lumitrove::tunnel {
namespace {

class PacketEngine final : public Engine {
 public:
  explicit PacketEngine(std::unique_ptr<engine::Engine> engine) : engine_(std::move(engine)) {}

  awg::DeviceSnapshot Snapshot() override { return engine_->Snapshot(); }
  base::Status ProbeTunnel(const base::Context& ctx) override { return engine_->ProbeTunnel(ctx); }
  void Close() override { engine_->Close(); }
  bool Failed() override { return engine_->Failed(); }

 private:
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace

base::Result<std::unique_ptr<Engine>> NewDefaultEngine(const engine::Config& config,
                                                       const std::string& settings,
                                                       base::UniqueFd tun, Protector protector,
                                                       const net::Physical& physical,
                                                       engine::EngineOptions options) {
  // The TUN descriptor and the protector are moved in, so this function no longer holds them even
  // when construction fails. The bind's opener takes its own copy of the physical record, so the
  // caller's may go away afterwards.
  auto engine = engine::NewEngineWithProtectedBind(settings, std::move(tun), std::move(protector),
                                                   std::make_shared<DeviceBind>(physical), config,
                                                   std::move(options));
  if (!engine.ok()) return engine.error();
  return std::unique_ptr<Engine>(std::make_unique<PacketEngine>(std::move(*engine)));
}

base::Result<std::unique_ptr<Engine>> DefaultEngine(const engine::Config& config,
                                                    const std::string& settings, base::UniqueFd tun,
                                                    Protector protector,
                                                    const net::Physical& physical) {
  // Empty braces give value-initialized options, which leaves the engine's own defaults in force.
  return NewDefaultEngine(config, settings, std::move(tun), std::move(protector), physical, {});
}

}  // namespace lumitrove::tunnel
