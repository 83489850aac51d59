#pragma once

// Test-only: a real Debian package small enough for every test.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rigs/rig.h"

namespace lumitrove::updates::testing {

// What a test package holds besides its name.
struct TestPackageOptions {
  std::string version = "1.0";
  // Further control lines, each ending with a line feed ("Depends: ...\n").
  std::string control;
  // Maintainer scripts by name ("prerm", "postinst"), installed executable.
  std::vector<std::pair<std::string, std::string>> scripts;
  // One file of that many bytes, stored uncompressed so that the package is larger still.
  std::size_t filler = 0;
  // The file name of the .deb in the directory, without ".deb"; the package's name if empty.
  std::string file;
};

// A real Debian package `name`, built by dpkg-deb in `dir`; the path of the .deb.
inline std::string BuildTestPackage(const std::string& dir, const std::string& name,
                                    const TestPackageOptions& options) {
  const std::string stem = options.file.empty() ? name : options.file;
  const std::string tree = dir + "/" + stem + "-tree";
  std::filesystem::create_directories(tree + "/DEBIAN");
  std::ofstream(tree + "/DEBIAN/control")
      << "Package: " << name << "\nVersion: " << options.version
      << "\nArchitecture: all\n"
         "Maintainer: Lumitrove tests <tests@lumitrove.test>\n"
      << options.control << "Description: package of the update tests\n";
  for (const auto& [script, body] : options.scripts) {
    const std::string path = tree + "/DEBIAN/" + script;
    std::ofstream(path) << body;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }
  std::vector<std::string> build = {"dpkg-deb", "--build", "--root-owner-group"};
  if (options.filler > 0) {
    std::filesystem::create_directories(tree + "/usr/share/" + name);
    std::ofstream(tree + "/usr/share/" + name + "/filler") << std::string(options.filler, 'p');
    build.push_back("-Znone");
  }
  const std::string deb = dir + "/" + stem + ".deb";
  build.insert(build.end(), {tree, deb});
  rigs::CommandResult built = rigs::RunCommand(build);
  EXPECT_TRUE(built.ok()) << built.output;
  return deb;
}

inline std::string BuildTestPackage(const std::string& dir, const std::string& name,
                                    std::size_t filler = 0) {
  return BuildTestPackage(dir, name, TestPackageOptions{.filler = filler});
}

}  // namespace lumitrove::updates::testing
