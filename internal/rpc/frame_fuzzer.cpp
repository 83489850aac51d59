// Feeds arbitrary bytes to the frame reader (as a stream of frames on a pipe) and to the record
// decoders, and checks that whatever decodes also encodes, and decodes again to the same text.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/base/unique_fd.h"
#include "internal/rpc/frame.h"
#include "internal/rpc/records.h"

namespace {

using namespace lumitrove;

template <typename T>
void CheckStable(const T& value) {
  auto first = rpc::Encode(value);
  if (!first.ok()) std::abort();
  auto again = rpc::Decode<T>(*first);
  if (!again.ok()) std::abort();
  auto second = rpc::Encode(*again);
  if (!second.ok() || *second != *first) std::abort();
}

template <typename T>
void DecodeBody(std::string_view body) {
  auto value = rpc::Decode<T>(body);
  if (value.ok()) CheckStable(*value);
}

void ReadFrames(std::string_view bytes) {
  int fds[2];
  // The input (at most the pipe's capacity) is written whole before reading starts.
  if (bytes.size() > 60000 || ::pipe2(fds, O_CLOEXEC) != 0) return;
  base::UniqueFd out(fds[0]), in(fds[1]);
  if (!rpc::writeAll(in.get(), bytes, base::Context()).ok()) std::abort();
  in.Reset();
  for (bool request = true;; request = !request) {
    auto body = rpc::ReadFrameBody(out.get(), base::Context());
    if (!body.ok()) return;
    if (body->empty() || body->size() > rpc::kMaxFrameBody) std::abort();
    if (request) {
      DecodeBody<rpc::Request>(*body);
    } else {
      DecodeBody<rpc::Response>(*body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadFrames(bytes);
  DecodeBody<rpc::Request>(bytes);
  DecodeBody<rpc::Response>(bytes);
  return 0;
}
