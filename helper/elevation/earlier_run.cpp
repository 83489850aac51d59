/*
 * Finds the state directories under a root by their numeric names. For each one that passes the
 * directory check and holds recorded network state, the tunnel's cleanup runs, one user after
 * another.
 */
#include "helper/elevation/earlier_run.h"

#include <dirent.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "helper/elevation/state_dir.h"
#include "helper/tunnel/state_files.h"

namespace lumitrove::elevation {
namespace {

// Counted afresh for each user, so a stuck cleanup does not use up the time of the next one.
constexpr std::chrono::seconds kCleanupLimit{30};

std::vector<uint32_t> UserIds(const std::string& state_root) {
  std::vector<uint32_t> uids;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(state_root.c_str()), ::closedir);
  if (!dir) return uids;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), uid);
    // The name must print back the same: "1000" is taken, while "01000" parses to 1000 but is
    // skipped, so one uid cannot be listed under two spellings.
    if (ec == std::errc() && end == name.data() + name.size() && name == std::to_string(uid)) {
      uids.push_back(uid);
    }
  }
  return uids;
}

}  // namespace

void CleanupAfterEarlierRuns(const std::string& state_root, tunnel::CommandRunner& runner) {
  for (uint32_t uid : UserIds(state_root)) {
    base::Result<std::string> dir = EnsureStateDir(state_root, uid);
    if (!dir || !tunnel::HasNetState(*dir)) continue;
    if (tunnel::CleanupAfterEarlierRun(base::Context().WithTimeout(kCleanupLimit), runner, *dir)) {
      base::Log("cleaned up after an earlier run uid=" + std::to_string(uid));
    }
  }
}

}  // namespace lumitrove::elevation
