#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "siterouting/journal_format.h"
#include "siterouting/policy.h"

// Whatever the text, reading it either fails or yields distinct canonical domains, every one of
// which can be journalled again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumitrove::siterouting;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto contents = ParseJournal(text);
  if (!contents.ok() || contents->repair == JournalContents::Repair::kRecreate) return 0;
  if (contents->complete_bytes > text.size()) __builtin_trap();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < contents->domains.size(); ++i) {
    const std::string& domain = contents->domains[i];
    auto canonical = NormalizeDomain(domain);
    if (!canonical.ok() || *canonical != domain || !seen.insert(domain).second) __builtin_trap();
    if (!EncodeRecordLine(static_cast<std::uint32_t>(i + 1), domain).ok()) __builtin_trap();
  }
  return 0;
}
