#pragma once

// A scripted stand-in for the HTTPS servers, for tests of the update flow in virtual time: each
// address answers as the test scripted it, delivered through the current scheduler's queue.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/update/https_client.h"

namespace lumitrove::app::testing {

struct FakeUpdateHttpsResponse {
  int status = 200;
  std::optional<int64_t> content_length = std::nullopt;
  std::vector<std::string> chunks = {};
  // When set, the transfer fails with it after the chunks.
  std::exception_ptr error = nullptr;
  // Held until Release(): the answer does not come on its own.
  bool held = false;
  // With `held`: the head and this many chunks come on their own, the rest wait for Release()
  // (a transfer that stalls part way).
  std::size_t chunks_before_hold = 0;
};

class FakeUpdateHttps {
 public:
  FakeUpdateHttps();
  ~FakeUpdateHttps();
  FakeUpdateHttps(const FakeUpdateHttps&) = delete;
  FakeUpdateHttps& operator=(const FakeUpdateHttps&) = delete;

  // Every later GET of `url` gets this answer; an address without one fails as unreachable.
  void Serve(const std::string& url, FakeUpdateHttpsResponse response);
  // Delivers the answers of held transfers of `url`; false when none was waiting.
  bool Release(const std::string& url);

  HttpsClientFactory factory();
  const std::vector<HttpsRequest>& requests() const;
  // Clients made by the factory that are still open.
  int open_clients() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumitrove::app::testing
