// Feeds arbitrary bytes to the frame reader (as a stream of frames on a pipe), to the record
// decoders and to the string decoder. Whatever decodes must encode and decode again to the same
// text, and decoded strings must match nlohmann's reading.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/stream_io.h"
#include "base/unique_fd.h"
#include "rpc/frame.h"
#include "rpc/records.h"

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

// Our string decoding must agree with nlohmann's. nlohmann stops reading at a NUL byte (we refuse
// such text), so only texts without one are compared.
void CompareStringDecoding(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return;
  auto ours = rpc::Decode<std::string>(bytes);
  auto theirs = nlohmann::json::parse(bytes, nullptr, false);
  if (ours.ok() != theirs.is_string()) std::abort();
  if (ours.ok() && *ours != theirs.get<std::string>()) std::abort();
}

void ReadFrames(std::string_view bytes) {
  int fds[2];
  // The input (at most the pipe's capacity) is written whole before reading starts.
  if (bytes.size() > 60000 || ::pipe2(fds, O_CLOEXEC) != 0) return;
  base::UniqueFd out(fds[0]), in(fds[1]);
  if (!base::WriteAll(in.get(), bytes, base::Context()).ok()) std::abort();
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
  CompareStringDecoding(bytes);
  return 0;
}
