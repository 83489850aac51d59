#pragma once

// Where the engine finds the application. Installed or built, the programs and the application
// keep one layout beside the host's executable:
//   <exe dir>/lumitrove-desktop          the host
//   <exe dir>/lib/lumitrove-app.so       the application library
//   <exe dir>/data/assets                the application's assets (images, fonts)

#include <string>

namespace lumitrove::ui {

struct Project {
  std::string app_library;
  std::string assets_dir;

  // The layout above around the directory of the running executable ("/proc/self/exe"). When
  // that link cannot be read both paths are empty and nothing is loaded: a path relative to the
  // file system root would let whoever can write there choose the code the host runs.
  static Project Default();
  // The layout above around `exe_dir` (empty gives empty paths).
  static Project Beside(const std::string& exe_dir);
};

// The directory of the running executable, empty when "/proc/self/exe" cannot be read.
std::string ExecutableDirectory();

}  // namespace lumitrove::ui
