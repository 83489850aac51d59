// Runs the device on a new TUN interface with a plain UDP bind and serves its configuration
// text on /var/run/wireguard/NAME.sock. For rigs and benchmarks; not installed.
//
//   lumitrove-awg-runner NAME [--mtu N] [--rekey-after S] [--rekey-timeout S]
//                             [--keepalive-timeout S]

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dataplane/awg/device.h"
#include "dataplane/awg/testing/tun_device.h"
#include "dataplane/awg/testing/uapi_server.h"
#include "dataplane/awg/testing/udp_bind.h"

namespace {

using namespace lumitrove;

int Usage() {
  std::fprintf(stderr,
               "usage: lumitrove-awg-runner NAME [--mtu N] [--rekey-after S] "
               "[--rekey-timeout S] [--keepalive-timeout S]\n");
  return 2;
}

// Removes the configuration socket on every way out once it exists: left behind, it would
// stand for a device that is gone.
class SocketRemover {
 public:
  explicit SocketRemover(std::string path) : path_(std::move(path)) {}
  SocketRemover(const SocketRemover&) = delete;
  SocketRemover& operator=(const SocketRemover&) = delete;
  ~SocketRemover() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string name = argv[1];
  int mtu = 1420;
  awg::DeviceOptions options;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string flag = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) return Usage();
    if (flag == "--mtu") {
      mtu = static_cast<int>(value);
    } else if (flag == "--rekey-after") {
      options.timings.rekey_after_time = std::chrono::seconds(value);
    } else if (flag == "--rekey-timeout") {
      options.timings.rekey_timeout = std::chrono::seconds(value);
    } else if (flag == "--keepalive-timeout") {
      options.timings.keepalive_timeout = std::chrono::seconds(value);
    } else {
      return Usage();
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto tun = awg::TunDevice::Open(name, mtu);
  if (!tun.ok()) {
    std::fprintf(stderr, "lumitrove-awg-runner: %s\n", tun.error().text().c_str());
    return 1;
  }
  auto device = awg::Device::Create(std::shared_ptr<awg::TunDevice>(std::move(*tun)),
                                    std::make_shared<awg::UdpBind>(), options);
  ::mkdir("/var/run/wireguard", 0755);
  std::string path = "/var/run/wireguard/" + name + ".sock";
  auto listener = awg::testing::ListenUapi(path);
  if (!listener.ok()) {
    std::fprintf(stderr, "lumitrove-awg-runner: %s\n", listener.error().text().c_str());
    return 1;
  }
  SocketRemover remover(path);
  if (auto s = device->Up(); !s.ok()) {
    std::fprintf(stderr, "lumitrove-awg-runner: %s\n", s.error().text().c_str());
    return 1;
  }
  base::Context ctx = base::Context().WithCancel();
  std::thread server([&] { awg::testing::ServeUapi(ctx, listener->get(), *device); });
  int sig = 0;
  sigwait(&signals, &sig);
  ctx.Cancel();
  server.join();
  device->Close();
  return 0;
}
