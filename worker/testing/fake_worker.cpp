// A stand-in for the broker's root worker in tests: reads one request frame from standard
// input and misbehaves as its arguments ask ({"mode": ...}).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/stream_io.h"
#include "rpc/frame.h"
#include "rpc/records.h"

namespace {

// Both members are optional in the request, so these defaults apply when they are absent: echo the
// request and write no marker.
struct WorkerArgs {
  std::string mode = "echo";
  std::string marker;
};
void ReadJson(lumitrove::rpc::ObjectReader& r, WorkerArgs& a) {
  r.Optional("mode", a.mode).Optional("marker", a.marker);
}

void WriteRaw(const std::string& bytes) {
  (void)lumitrove::base::WriteAll(STDOUT_FILENO, bytes, lumitrove::base::Context::Background());
}

void WriteFrame(const std::string& body) {
  (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, body, lumitrove::base::Context::Background());
}

}  // namespace

int main(int argc, char** argv) {
  // Bad arguments and an unreadable frame exit with different codes, 3 and 4, both distinct from
  // the 1 of "exit1".
  if (argc != 2 || std::string(argv[1]) != "--physical-worker") return 3;
  lumitrove::rpc::Request req;
  if (!lumitrove::rpc::ReadFrame(0, req, lumitrove::base::Context::Background())) return 4;
  const lumitrove::rpc::Request* request = &req;
  auto decoded = lumitrove::rpc::Decode<WorkerArgs>(request->args.text);
  // Arguments that do not decode fall back to the defaults, so such a request is simply echoed.
  const WorkerArgs args = decoded ? *decoded : WorkerArgs{};
  const std::string& mode = args.mode;
  if (!args.marker.empty()) {
    // Renamed into place so that a test never reads the marker before the pid is in it.
    std::ofstream(args.marker + ".tmp") << ::getpid();
    std::rename((args.marker + ".tmp").c_str(), args.marker.c_str());
  }
  const std::string id = std::to_string(request->id);
  // Comes after the marker is written, so a test can learn the pid of a worker that is still
  // sleeping.
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(300));
    return 0;
  }
  if (mode == "exit1") return 1;
  if (mode == "flood") {
    // 8388613 bytes sent without WriteFrame, so no frame is built around them.
    WriteRaw(std::string(8 * 1024 * 1024 + 5, 'x'));
    return 0;
  }
  if (mode == "error") {
    WriteFrame("{\"id\":" + id +
               ",\"result\":null,\"error\":{\"code\":\"network_timeout\",\"message\":"
               "\"Сервер не ответил вовремя\"}}");
    return 0;
  }
  if (mode == "wrong-id") {
    // A well-formed reply to another request: id 1 is answered as 2.
    WriteFrame("{\"id\":" + std::to_string(request->id + 1) + ",\"result\":1}");
    return 0;
  }
  // The arguments are spliced in as raw JSON, while channel and method are not escaped, so they
  // must not contain quotes or backslashes. An unknown mode also ends here.
  std::string echo = "{\"id\":" + id + ",\"result\":{\"channel\":\"" + request->channel +
                     "\",\"method\":\"" + request->method + "\",\"args\":" + request->args.text +
                     "}}";
  if (mode == "trailing") {
    WriteFrame(echo);
    // One extra byte after a complete, valid frame.
    WriteRaw("\n");
    return 0;
  }
  WriteFrame(echo);
  return 0;
}
