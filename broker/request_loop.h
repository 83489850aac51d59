#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "rpc/json.h"

namespace lumitrove::broker {

// Answers one admitted request within its context with the JSON text of its result.
using RequestHandler =
    std::function<base::Result<rpc::RawJson>(const base::Context& ctx, const std::string& channel,
                                             const std::string& method, std::string_view raw_args)>;

struct RequestLoopOptions {
  int in_fd = 0;
  int out_fd = 1;
  size_t max_tasks = 16;
  std::chrono::milliseconds request_deadline{120000};
};

// Reads request frames until the input ends, runs each admitted one as its own task under
// `lifetime` and writes every reply as one frame under a single lock, in completion order.
// Returns true when the input ended cleanly between two frames. Tasks still running when it
// returns are not awaited; the handler and everything it uses must outlive them, which the
// program guarantees by exiting.
bool ServeRequests(const base::Context& lifetime, const RequestHandler& handler,
                   const RequestLoopOptions& options);

}  // namespace lumitrove::broker
