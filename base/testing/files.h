#pragma once

// Reading what a program under test wrote.

#include <fstream>
#include <iterator>
#include <string>

namespace lumitrove::base::testing {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lumitrove::base::testing
