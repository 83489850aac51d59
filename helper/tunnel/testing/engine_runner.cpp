// Test-only: runs the packet engine on an existing TUN interface, for rigs and benchmarks.
//
//   engine_runner <config.json>
//
// The file holds {"tun", "settings" (the device's set text), "physical" {"name", "v4", "v6"},
// "engine" (the engine configuration), "probe" [[address, port], ...], "tcpIdleMs",
// "udpIdleMs", "dnsAnsweredIdleMs", "plainTun" (open the TUN without virtio-net headers)}. Prints
// "ready", then "probe ok" or "probe failed: ...", then "failed" if the data path dies; SIGTERM
// closes the engine, prints "closed" and exits 0.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "helper/tunnel/default_engine.h"
#include "ip/tun_open.h"
#include "rpc/json.h"

namespace lumitrove::tunnel {
namespace {

struct RunnerPhysical {
  std::string name;
  bool v4 = true;
  bool v6 = false;
};
void ReadJson(rpc::ObjectReader& r, RunnerPhysical& p) {
  r.Required("name", p.name).Optional("v4", p.v4).Optional("v6", p.v6);
}

struct RunnerConfig {
  std::string tun;
  std::string settings;
  RunnerPhysical physical;
  engine::Config engine;
  std::vector<std::vector<std::string>> probe;
  int64_t tcp_idle_ms = 0, udp_idle_ms = 0, dns_answered_idle_ms = 0;
  bool plain_tun = false;
};

void ReadJson(rpc::ObjectReader& r, RunnerConfig& c) {
  r.Required("tun", c.tun).Required("settings", c.settings).Required("physical", c.physical);
  r.Optional("probe", c.probe).Optional("tcpIdleMs", c.tcp_idle_ms);
  r.Optional("udpIdleMs", c.udp_idle_ms).Optional("dnsAnsweredIdleMs", c.dns_answered_idle_ms);
  r.Optional("plainTun", c.plain_tun);
  rpc::RawJson engine;
  r.Required("engine", engine);
  if (!r.ok()) return;
  auto e = rpc::ObjectReader::Parse(engine.text);
  if (!e.ok()) return r.Fail(e.error());
  engine::Config& x = c.engine;
  int64_t version = 0, mtu = 0;
  e->Required("Version", version).Required("MTU", mtu).Required("Addresses", x.addresses);
  e->Required("TunnelDNS", x.tunnel_dns).Optional("PhysicalDNS", x.physical_dns);
  e->Optional("RussianDomains", x.russian_domains).Optional("Domains", x.domains);
  e->Required("MappingPath", x.mapping_path);
  e->Optional("RequireExistingMapping", x.require_existing_mapping);
  x.version = static_cast<int>(version);
  x.mtu = static_cast<int>(mtu);
  if (!e->ok()) r.Fail(e->status().error());
}

// With virtio-net headers, as the helper opens its TUN; "plainTun" opens it without.
base::Result<base::UniqueFd> AttachTun(const std::string& name, bool plain) {
  return ip::OpenTun(name, {.frames = !plain});
}

int Run(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto config = rpc::Decode<RunnerConfig>(text.str());
  if (!config.ok()) {
    std::cout << "bad config: " << config.error().text() << std::endl;
    return 2;
  }
  engine::EngineOptions options;
  if (!config->probe.empty()) {
    options.probe_targets.clear();
    for (const auto& t : config->probe) {
      if (t.size() == 2) {
        options.probe_targets.push_back({t[0], static_cast<std::uint16_t>(std::stoi(t[1]))});
      }
    }
  }
  using std::chrono::milliseconds;
  if (config->tcp_idle_ms > 0) options.tcp.idle = milliseconds(config->tcp_idle_ms);
  if (config->udp_idle_ms > 0) options.udp.idle = milliseconds(config->udp_idle_ms);
  if (config->dns_answered_idle_ms > 0) {
    options.dns_answered_idle = milliseconds(config->dns_answered_idle_ms);
  }
  net::Physical physical;
  physical.name = config->physical.name;
  physical.has_v4 = config->physical.v4;
  physical.has_v6 = config->physical.v6;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any engine thread exists

  auto tun = AttachTun(config->tun, config->plain_tun);
  if (!tun.ok()) {
    std::cout << "tun: " << tun.error().text() << std::endl;
    return 1;
  }
  auto engine = NewDefaultEngine(config->engine, config->settings, std::move(*tun),
                                 DeviceProtector(physical.name), physical, options);
  if (!engine.ok()) {
    std::cout << "build failed: " << engine.error().text() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  auto probe = (*engine)->ProbeTunnel(base::Context().WithTimeout(std::chrono::seconds(20)));
  std::cout << (probe.ok() ? std::string("probe ok") : "probe failed: " + probe.error().text())
            << std::endl;
  bool reported = false;
  for (;;) {
    timespec tick{0, 100'000'000};
    if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
    if (!reported && (*engine)->Failed()) {
      std::cout << "failed" << std::endl;
      reported = true;
    }
  }
  (*engine)->Close();
  std::cout << "closed" << std::endl;
  return 0;
}

}  // namespace
}  // namespace lumitrove::tunnel

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: engine_runner <config.json>\n";
    return 2;
  }
  return lumitrove::tunnel::Run(argv[1]);
}
