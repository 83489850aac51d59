/*
 * Checks the root first, then the user's directory beneath it, and returns the path only if both
 * pass. Missing directories are created, but existing ones are never repaired: a wrong type, owner
 * or mode is an error.
 */
#include "helper/elevation/state_dir.h"

#include <sys/stat.h>

#include <cerrno>

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;

namespace {

// mkdir -p with mode 0755 under the process's file-creation mask.
Status MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // Acts only at a slash or the end: "/var/lib" gives "/var" at 4 and "/var/lib" at 8. Starting
    // at 1 keeps a leading slash from giving an empty prefix.
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::FromErrno("mkdir " + prefix, errno);
    }
  }
  return base::Ok();
}

}  // namespace

Result<std::string> EnsureStateDir(const std::string& root, uint32_t uid) {
  struct stat st {};
  // lstat does not follow a final link, so a linked root fails the directory check below.
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error::FromErrno("stat " + root, errno);
    if (Status s = MakeDirs(root); !s) return s.error();
  } else {
    if (!S_ISDIR(st.st_mode)) return Error("state root is not a real directory");
    const bool writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Mode 01777 passes because the sticky bit stops other users from renaming or removing root's
    // entries; 0775 fails.
    if (st.st_uid != 0 || (writable_by_others && (st.st_mode & S_ISVTX) == 0)) {
      return Error("state root is not root-owned");
    }
  }

  std::string dir = root + "/" + std::to_string(uid);
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error::FromErrno("stat " + dir, errno);
    int rc;
    do {
      rc = ::mkdir(dir.c_str(), 0700);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Error::FromErrno("mkdir " + dir, errno);
    // mkdir's mode is cut by the umask, and later calls accept only 0700, so the mode is set
    // explicitly.
    if (::chmod(dir.c_str(), 0700) != 0) return Error::FromErrno("chmod " + dir, errno);
    return dir;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700) {
    return Error("insecure state directory");
  }
  if (st.st_uid != 0) return Error("state directory is not root-owned");
  return dir;
}

}  // namespace lumitrove::elevation
