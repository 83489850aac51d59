// Whatever pkexec passes on of the root installer's standard output: at most a record with one
// of the codes the broker passes on, and the record reads back the same once the installer
// writes it again.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/json.h"
#include "rpc/records.h"
#include "updates/update_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove;
  static constexpr std::array<std::string_view, 6> kPassed = {
      "installer_failed",    "installer_cancelled",     "network_unavailable",
      "update_file_invalid", "update_manifest_invalid", "update_manifest_unavailable"};
  const std::string output(reinterpret_cast<const char*>(data), size);
  auto record = updates::InstallerReplyRecord(output);
  if (!record) return 0;
  if (std::find(kPassed.begin(), kPassed.end(), record->code) == kPassed.end()) std::abort();
  rpc::Response reply{.id = 1, .result = {"null"}, .error = *record};
  auto line = rpc::Encode(reply);
  if (!line) std::abort();
  // The wire rules may have replaced invalid UTF-8: the rewritten record is read back as it
  // was written, and is written the same once more.
  auto again = updates::InstallerReplyRecord(*line + "\n");
  if (!again) std::abort();
  reply.error = *again;
  auto rewritten = rpc::Encode(reply);
  if (!rewritten || *rewritten != *line) std::abort();
  return 0;
}
