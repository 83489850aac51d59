#pragma once

// The benchmarks' reading of this process's memory figures.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace lumitrove::bench {

// A kB field of /proc/self/status, named with its colon ("VmRSS:" the resident memory, "VmHWM:"
// its peak); -1 when the field is missing.
inline long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

}  // namespace lumitrove::bench
