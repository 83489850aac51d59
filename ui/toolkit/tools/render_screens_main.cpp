// Draws every registered screen state into a PNG under the output directory.
//   lumitrove-render-screens [--out DIR] [--only PREFIX] [--shard I/N] [--layout] [--list]
// --shard I/N draws every Nth group of states from the Ith (0-based, groups in the order they
// first appear), so N runs share the work; --layout writes beside each picture what the
// contrast check reads.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ui/toolkit/testing/screen_registry.h"

namespace {

bool ParseShard(const std::string& arg, size_t& index, size_t& count) {
  unsigned long i = 0, n = 0;
  char tail = 0;
  if (std::sscanf(arg.c_str(), "%lu/%lu%c", &i, &n, &tail) != 2 || n == 0 || i >= n) return false;
  index = i;
  count = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = LUMITROVE_SCREENS_DIR;
  std::string only;
  bool list = false, layout = false;
  size_t shard = 0, shards = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--shard" && i + 1 < argc && ParseShard(argv[i + 1], shard, shards)) {
      ++i;
    } else if (arg == "--layout") {
      layout = true;
    } else if (arg == "--list") {
      list = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--out DIR] [--only PREFIX] [--shard I/N] [--layout] [--list]\n",
                   argv[0]);
      return 2;
    }
  }
  using lumitrove::ui::testing::ScreenRegistry;
  int failures = 0, rendered = 0;
  std::map<std::string, size_t> groups;
  for (const auto& state : ScreenRegistry::Instance().states()) {
    const size_t group = groups.emplace(state.group, groups.size()).first->second;
    if (group % shards != shard) continue;
    if (!only.empty() && state.name.rfind(only, 0) != 0) continue;
    if (list) {
      std::printf("%s\n", state.name.c_str());
      continue;
    }
    auto status = lumitrove::ui::testing::RenderScreenState(state, out, layout);
    if (!status.ok()) {
      std::fprintf(stderr, "%s: %s\n", state.name.c_str(), status.error().text().c_str());
      ++failures;
      continue;
    }
    ++rendered;
  }
  if (!list) std::printf("%d screen states written to %s\n", rendered, out.c_str());
  return failures == 0 ? 0 : 1;
}
