#pragma once

// Test-only: the digest a feed names, and a real Debian package small enough for every test.

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rigs/rig.h"

namespace lumitrove::updates::testing {

// The SHA-256 of data in 64 lowercase hexadecimal digits, as a feed writes it.
inline std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

// A real Debian package `name`, built by dpkg-deb in `dir`; the path of the .deb. With `filler`,
// it holds one file of that many bytes, stored uncompressed so that the package is larger still.
inline std::string BuildTestPackage(const std::string& dir, const std::string& name,
                                    std::size_t filler = 0) {
  const std::string tree = dir + "/" + name + "-tree";
  std::filesystem::create_directories(tree + "/DEBIAN");
  std::ofstream(tree + "/DEBIAN/control") << "Package: " << name
                                          << "\nVersion: 1.0\nArchitecture: all\n"
                                             "Maintainer: Lumitrove tests <tests@lumitrove.test>\n"
                                             "Description: package of the update tests\n";
  std::vector<std::string> build = {"dpkg-deb", "--build", "--root-owner-group"};
  if (filler > 0) {
    std::filesystem::create_directories(tree + "/usr/share/" + name);
    std::ofstream(tree + "/usr/share/" + name + "/filler") << std::string(filler, 'p');
    build.push_back("-Znone");
  }
  const std::string deb = dir + "/" + name + ".deb";
  build.insert(build.end(), {tree, deb});
  rigs::CommandResult built = rigs::RunCommand(build);
  EXPECT_TRUE(built.ok()) << built.output;
  return deb;
}

}  // namespace lumitrove::updates::testing
