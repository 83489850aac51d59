// Latency of the broker as the desktop host sees it, over its standard streams: reading and
// saving a profile library of nearly 8 MiB, and status while a connect is running (beside
// status on an idle helper connection).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "broker/testing/broker_process.h"
#include "broker/testing/test_dir.h"
#include "helper/elevation/testing/fake_helper.h"

namespace lumitrove::broker {
namespace {

using elevation::testing::FakeHelper;

// The surroundings of one benchmark's broker. tmp comes first, so it exists before the paths built
// from it and is removed last.
struct Rig {
  testing::TestDir tmp;
  std::map<std::string, std::string> env;
  std::string run;

  Rig() {
    std::string bin = tmp.path() + "/bin";
    run = tmp.path() + "/run";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(run);
    std::filesystem::copy_file(LUMITROVE_FAKE_SECRET_TOOL, bin + "/secret-tool");
    ::chmod((bin + "/secret-tool").c_str(), 0755);
    env = {{"PATH", bin + ":/usr/bin:/bin"},
           {"HOME", tmp.path()},
           {"XDG_DATA_HOME", tmp.path() + "/data"},
           {"FAKE_SECRET_DIR", tmp.path()}};
  }
  std::unique_ptr<testing::BrokerProcess> Start(bool with_helper_dir) {
    std::vector<std::string> wrapper;
    if (with_helper_dir) {
      // sh -c takes the word after the script as $0, so run is the directory bound over
      // /run/lumitrove; the words after it are executed as "$@".
      wrapper = {"unshare",
                 "--mount",
                 "--propagation",
                 "private",
                 "--",
                 "sh",
                 "-c",
                 "mount -t tmpfs tmpfs /run && mkdir -p /run/lumitrove && "
                 "mount --bind \"$0\" /run/lumitrove && exec \"$@\"",
                 run};
    }
    return std::make_unique<testing::BrokerProcess>(env, wrapper);
  }
};

std::string LibraryRequest(uint64_t id) {
  // 1 KiB short of 8 MiB, which leaves the other fields of the state room below kMaxStateJson. The
  // letter p needs no escaping, so the text does not grow.
  std::string filler(8 * 1024 * 1024 - 1024, 'p');
  return "{\"id\":" + std::to_string(id) +
         R"(,"channel":"lumitrove/session","method":"save","args":"{\"format\":\"lumitrove-client-library\",\"version\":2,\"p\":\")" +
         filler + "\\\"}\"}";
}

void BM_SessionSave8MiB(benchmark::State& state) {
  Rig rig;
  auto broker = rig.Start(false);
  uint64_t id = 1;
  for (auto _ : state) {
    broker->Send(LibraryRequest(id++));
    auto reply = broker->Read();
    if (!reply || reply->find("\"error\"") != std::string::npos) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
// The work is done in another process, so wall time is what counts; this process's CPU time would
// miss it.
BENCHMARK(BM_SessionSave8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionRead8MiB(benchmark::State& state) {
  Rig rig;
  auto broker = rig.Start(false);
  broker->Send(LibraryRequest(1));
  // Takes the save's reply off the stream, or the first timed read would get it.
  broker->Read();
  uint64_t id = 2;
  for (auto _ : state) {
    auto reply = broker->Ask("{\"id\":" + std::to_string(id++) +
                             R"(,"channel":"lumitrove/session","method":"read"})");
    // The filler alone is 8 MiB less 1024 bytes, so a complete reply passes and an error or null
    // does not.
    if (!reply || reply->size() < 8 * 1024 * 1024 - 2048) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
BENCHMARK(BM_SessionRead8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// state.range(0): 1 while a connect is held open by the helper, 0 on an idle connection.
void BM_StatusDuringConnect(benchmark::State& state) {
  // Root in a container may still lack the right to make a namespace, so it is tried.
  if (::geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0) {
    state.SkipWithError("needs root and mount namespaces");
    return;
  }
  Rig rig;
  FakeHelper helper(rig.run + "/helper.sock");
  helper.SetResponder([](const elevation::testing::SeenRequest& r) -> std::optional<std::string> {
    if (r.method == "connect") return std::nullopt;  // stays running
    return FakeHelper::Result(r.id, R"({"stage":"connecting","detail":"","rxBytes":0})");
  });
  auto broker = rig.Start(true);
  // Opens the helper connection before timing starts, and is the first request the helper counts.
  broker->Ask(R"({"id":1,"channel":"lumitrove/vpn","method":"status"})");
  if (state.range(0) == 1) {
    broker->Send(R"({"id":2,"channel":"lumitrove/vpn","method":"connect","args":{}})");
    // Request 1 and the connect: once both are seen, the connect is running.
    helper.WaitForRequests(2);
  }
  uint64_t id = 3;
  for (auto _ : state) {
    auto reply = broker->Ask("{\"id\":" + std::to_string(id++) +
                             R"(,"channel":"lumitrove/vpn","method":"status"})");
    if (!reply) {
      state.SkipWithError("status failed");
      break;
    }
  }
  // Runs before the broker, the helper and the rig are destroyed, in that order.
  helper.DropConnections();
}
BENCHMARK(BM_StatusDuringConnect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace lumitrove::broker

BENCHMARK_MAIN();
