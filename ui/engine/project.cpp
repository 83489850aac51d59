/*
 * Derives the library and asset paths from the directory of the running executable, with an empty
 * directory carried through as empty paths.
 */
#include "ui/engine/project.h"

#include <unistd.h>

#include <climits>

namespace lumitrove::ui {

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long target short without an error, so a result that fills the buffer counts
  // as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return "";
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  return exe.substr(0, slash);
}

Project Project::Beside(const std::string& exe_dir) {
  if (exe_dir.empty()) return {};
  return {exe_dir + "/lib/lumitrove-app.so", exe_dir + "/data/assets"};
}

Project Project::Default() { return Beside(ExecutableDirectory()); }

}  // namespace lumitrove::ui
