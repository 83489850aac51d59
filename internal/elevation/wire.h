#pragma once

// The frames the helper reads and writes: requests from a connection, answers to it, and the
// one request and one answer exchanged with a root worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/rpc/json.h"

namespace lumitrove::elevation {

struct IncomingRequest {
  uint64_t id = 0;
  std::string channel;
  std::string method;
  rpc::RawJson args;  // empty when absent
};
void WriteJson(rpc::ObjectWriter& o, const IncomingRequest& request);
void ReadJson(rpc::ObjectReader& r, IncomingRequest& request);

// The next request frame on fd. Any failure (the end of the stream included) ends the link.
base::Result<IncomingRequest> ReadRequest(int fd, const base::Context& ctx);

// Writes the answer to request id: the result, or the error. A user record is sent as it is;
// any other error as the fallback record.
base::Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id,
                         const base::Result<rpc::RawJson>& answer, const base::Error& fallback);

// The hello (id 0, result {"authenticated":true,"uid":uid}) and a refusal (id 0, result null,
// the error record).
base::Status WriteHello(int fd, const base::Context& ctx, uint32_t uid);
base::Status WriteRefusal(int fd, const base::Context& ctx, const base::Error& refusal);

// The request as one frame, length prefix included.
base::Result<std::string> EncodeRequestFrame(const IncomingRequest& request);

// The single answer of a root worker: the result, or the error record it carries.
struct WorkerAnswer {
  uint64_t id = 0;
  base::Result<rpc::RawJson> outcome = rpc::RawJson{};
};

// Exactly one response frame, with nothing after it.
base::Result<WorkerAnswer> DecodeSingleResponseFrame(std::string_view bytes);

}  // namespace lumitrove::elevation
