/*
 * Decides from ownership and mode bits whether an executable's path could be changed by a user
 * other than root. The path's spelling is checked first, then the file, then each parent directory
 * up to "/". The first failed check ends the work with its error.
 */
#include "common/installed_executable.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace lumitrove::common {

using base::Error;
using base::Status;

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The bound includes path.size() so that pos can rest there after a trailing '/'; the last part
  // sets pos to size + 1, which ends the loop.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it. With none left it is dropped under "/" but kept in a
      // relative path: "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Status VerifyPinnedHelper(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::FromErrno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return Error(path + " is not a regular file");
  if (st.st_uid != 0) return Error(path + " is not root-owned");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error(path + " is writable by non-root");
  return base::Ok();
}

Status VerifyInstalledExecutable(const std::string& path) {
  // Past this check the path starts with '/', so rfind below finds a slash each time.
  if (path.empty() || path.front() != '/' || CleanPath(path) != path) {
    return Error("invalid installed executable");
  }
  if (Status s = VerifyPinnedHelper(path); !s) return s;
  std::string dir = path;
  for (;;) {
    size_t slash = dir.rfind('/');
    // A slash at index 0 means the parent is the root itself: "/usr/lib/x" gives "/usr/lib",
    // "/usr", then "/".
    dir = slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error("unsafe executable directory");
    }
    // In a sticky directory only root or the owner of the entry or directory may rename or remove
    // an entry, so write access for others is tolerated there.
    const bool writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid != 0 || (writable_by_others && (st.st_mode & S_ISVTX) == 0)) {
      return Error("untrusted executable directory");
    }
    if (dir == "/") return base::Ok();
  }
}

}  // namespace lumitrove::common
