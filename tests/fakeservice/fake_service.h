#pragma once

// The fake VPN service (fakeservice.py) as a test fixture: a throw-away CA and certificate, the
// server started inside a rig namespace, its script of canned responses and its request log.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/rigs/rig.h"

namespace lumitrove::fakeservice {

class FakeService {
 public:
  struct Options {
    // Names the certificate is valid for; the first is the service host.
    std::vector<std::string> hosts = {"service.lumitrove.test"};
    // "ADDRESS:PORT" pairs to listen on (IPv6 in brackets); port 0 takes a free one.
    std::vector<std::string> listen = {"127.0.0.1:0"};
  };

  // Starts the service inside ns (nullptr: this process's namespace) and waits until it listens.
  // Records a test failure when it does not come up.
  FakeService(const rigs::Netns* ns, Options options);
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The CA certificate a client must trust to reach the service.
  std::string ca_path() const { return dir_.File("ca.pem"); }
  // The port of each listener, in the order of Options::listen.
  const std::vector<uint16_t>& ports() const { return ports_; }
  // The directory of the script, where "file" bodies are looked up.
  const std::string& dir() const { return dir_.path(); }

  // Replaces the routes: {"METHOD /path": [response, ...]} (see fakeservice.py).
  void SetRoutes(const nlohmann::json& routes) const;
  // Every request received so far, oldest first: {method, path, query, headers, body}.
  std::vector<nlohmann::json> Requests() const;
  // How many body bytes the client took of each response, oldest first: {route, sent}. Waits
  // (at most 10 seconds) until `count` responses have ended, since the server only knows once
  // the client has hung up or taken the whole body; records a test failure when they have not.
  std::vector<nlohmann::json> BodiesSent(std::size_t count) const;

 private:
  rigs::TempDir dir_;
  rigs::Process server_;
  std::vector<uint16_t> ports_;
};

}  // namespace lumitrove::fakeservice
