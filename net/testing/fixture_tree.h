#pragma once

// Test-only: a temporary directory that stands in for the file-system root that discovery reads
// (proc/net, sys/class/net, the resolver files).

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/rigs/rig.h"

namespace lumitrove::net::testing {

class FixtureTree {
 public:
  const std::string& root() const { return dir_.path(); }

  void Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path path = dir_.File(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  // The sysfs entries of one interface: its type file and, for Wi-Fi, the wireless directory.
  void SysLink(const std::string& name, const std::string& type, bool wireless = false) const {
    Write("sys/class/net/" + name + "/type", type + "\n");
    if (wireless)
      std::filesystem::create_directories(dir_.File("sys/class/net/" + name + "/wireless"));
  }

 private:
  rigs::TempDir dir_;
};

}  // namespace lumitrove::net::testing
