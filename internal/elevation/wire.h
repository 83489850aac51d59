#pragma once

// The frames the helper reads and writes: requests from a connection, answers to it, and the
// one request and one answer exchanged with a root worker.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/elevation/manager.h"

namespace lumitrove::elevation {

struct IncomingRequest {
  uint64_t id = 0;
  std::string channel;
  std::string method;
  std::string args;  // the raw JSON text of the arguments; empty when absent
};

// The next request frame on fd. Any failure (the end of the stream included) ends the link.
base::Result<IncomingRequest> ReadRequest(int fd, const base::Context& ctx);

// Writes the answer to request id: the result, or the error. A user record is sent as it is;
// any other error as the fallback record.
base::Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id,
                         const base::Result<Json>& answer, const base::Error& fallback);

// The hello (id 0, result {"authenticated":true,"uid":uid}) and a refusal (id 0, result null,
// the error record).
base::Status WriteHello(int fd, const base::Context& ctx, uint32_t uid);
base::Status WriteRefusal(int fd, const base::Context& ctx, const base::Error& refusal);

// The request as one frame, length prefix included.
base::Result<std::string> EncodeRequestFrame(const IncomingRequest& request);

struct WorkerAnswer {
  uint64_t id = 0;
  Json result;
  bool has_error = false;
  std::string code;
  std::string message;
};

// Exactly one response frame, with nothing after it.
base::Result<WorkerAnswer> DecodeSingleResponseFrame(std::string_view bytes);

}  // namespace lumitrove::elevation
