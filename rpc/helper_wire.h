#pragma once

// The frames the helper writes to a connection (answers, the hello, refusals) and the one
// request and one answer it exchanges with a root worker.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "rpc/json.h"
#include "rpc/records.h"

namespace lumitrove::rpc {

// Writes the answer to request id: the result, or the error. A user record is sent as it is;
// any other error as the fallback record.
base::Status WriteAnswer(int fd, const base::Context& ctx, uint64_t id,
                         const base::Result<RawJson>& answer, const base::Error& fallback);

// The hello (id 0, result {"authenticated":true,"uid":uid}) and a refusal (id 0, result null,
// the error record).
base::Status WriteHello(int fd, const base::Context& ctx, uint32_t uid);
base::Status WriteRefusal(int fd, const base::Context& ctx, const base::Error& refusal);

// The request as one frame, length prefix included.
base::Result<std::string> EncodeRequestFrame(const Request& request);

// The single answer of a root worker: exactly one response frame with nothing after it.
base::Result<Response> DecodeSingleResponseFrame(std::string_view bytes);

}  // namespace lumitrove::rpc
