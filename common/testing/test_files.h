#pragma once

// Small file-system fixtures for the tests that check owners and modes.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace lumitrove::common::testing {

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline void MakeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline void Chown(const std::string& path, uid_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

// The host's group database without any group `lumitrove` of its own (an installed package has
// one), for a test to add the group it means.
inline std::string HostGroupsWithoutLumitrove() {
  std::ifstream in("/etc/group");
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("lumitrove:", 0) != 0) kept += line + "\n";
  }
  return kept;
}

#define LUMITROVE_REQUIRE_ROOT()                                                     \
  do {                                                                               \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user"; \
  } while (0)

}  // namespace lumitrove::common::testing
