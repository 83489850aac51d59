#pragma once

// A scripted stand-in for the helper's socket, for tests of its clients. It records each frame
// body as received, so a test also checks what the client puts on the wire.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/wake_fd.h"

namespace lumitrove::elevation::testing {

struct SeenRequest {
  int connection = 0;  // 1 for the first accepted connection
  uint64_t id = 0;
  std::string channel;
  std::string method;
  nlohmann::ordered_json args;
  std::string body;  // the frame body as received
};

class FakeHelper {
 public:
  // What to send first on a new connection: a frame body, or nullopt for silence.
  using Hello = std::function<std::optional<std::string>(int connection)>;
  // The reply body to a request, or nullopt to hold it until Answer() is called.
  using Responder = std::function<std::optional<std::string>(const SeenRequest&)>;

  explicit FakeHelper(std::string socket_path);
  ~FakeHelper();
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  // The helper's hello to uid 1000.
  static std::string AuthenticatedHello();
  // {"id":<id>,"result":<result>}
  static std::string Result(uint64_t id, const std::string& result_json);

  void SetHello(Hello hello);
  void SetResponder(Responder responder);

  // Sends a body on the connection that carried request `id` (for held requests).
  void Answer(uint64_t id, const std::string& body);
  // Closes every open connection from the helper's side.
  void DropConnections();

  // Waits up to 10 s until `count` requests have arrived; returns what has.
  std::vector<SeenRequest> WaitForRequests(size_t count);
  std::vector<SeenRequest> Requests();
  int connections();

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(std::shared_ptr<Conn> conn);

  std::string path_;
  int listen_fd_ = -1;
  base::WakeFd stop_;
  std::thread acceptor_;

  std::mutex mu_;
  std::condition_variable cv_;
  Hello hello_;
  Responder responder_;
  std::vector<SeenRequest> seen_;
  std::map<uint64_t, std::shared_ptr<Conn>> by_request_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> servers_;
  int accepted_ = 0;
};

// One frame body written or read through the frame layer, for tests that play either end by hand
// (nullopt at the end of the stream or on a bad frame).
bool WriteFrameBody(int fd, const std::string& body);
std::optional<std::string> ReadFrameBody(int fd);

}  // namespace lumitrove::elevation::testing
