/*
 * Produces a listening Unix socket that appears at its path already owned by root and the
 * lumitrove group, with mode 0660. PrepareListener first makes or checks the parent directory,
 * then resolves the group, clears an old socket, binds in a private staging directory, sets owner
 * and mode there, and moves the socket into place. The first failure ends the sequence, and the
 * staging directory is removed on every return after its creation.
 */
#include "helper/elevation/prepare_listener.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;

namespace {

// "/run/x/s" gives "/run/x", "/s" gives "/", and a bare "s" gives ".".
std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status PrepareSocketDir(const std::string& dir) {
  struct stat st {};
  // lstat does not follow a link, so a symlink to a directory fails the S_ISDIR test below. An
  // existing directory is only checked, never altered.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error::FromErrno("stat " + dir, errno);
    // Makes each ancestor in turn: "/run/a" tries "/run", then "/run/a". Starting at 1 skips the
    // leading slash, and EEXIST passes over those already there.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
      if (pos != dir.size() && dir[pos] != '/') continue;
      std::string prefix = dir.substr(0, pos);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
        return Error::FromErrno("mkdir " + prefix, errno);
      }
    }
    // The file-creation mask applied to mkdir; the mode must be exact all the same.
    if (::chmod(dir.c_str(), 0755) != 0) return Error::FromErrno("chmod " + dir, errno);
    return base::Ok();
  }
  if (!S_ISDIR(st.st_mode)) return Error("socket directory is not a real directory");
  if (st.st_uid != 0) return Error("socket directory is not root-owned");
  if ((st.st_mode & 0777) != 0755) return Error("socket directory is not 0755");
  return base::Ok();
}

// A directory of mode 0700 made for the duration of a start, removed with what is left in it.
class PrivateDir {
 public:
  static Result<PrivateDir> MakeIn(const std::string& parent) {
    // mkdtemp rewrites the X's in place, so path then holds the real name. Staging beside the
    // target keeps both on one filesystem, which a rename requires.
    std::string path = parent + "/.XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return Error::FromErrno("mkdtemp " + path, errno);
    return PrivateDir(std::move(path));
  }
  // Emptying the source matters: its destructor would otherwise remove the directory the new
  // object now owns.
  PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateDir& operator=(PrivateDir&&) = delete;
  // rmdir needs an empty directory, so the socket goes first. After a successful move there is no
  // such name left and the unlink does nothing.
  ~PrivateDir() {
    if (path_.empty()) return;
    ::unlink((path_ + "/s").c_str());
    ::rmdir(path_.c_str());
  }

  const std::string& path() const { return path_; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

Result<GroupRecord> SystemLookupGroup(const std::string& name) {
  std::vector<char> buf(16384);
  group grp{};
  group* found = nullptr;
  for (;;) {
    int rc = ::getgrnam_r(name.c_str(), &grp, buf.data(), buf.size(), &found);
    // The buffer doubles from 16384 up to 4194304 bytes; ERANGE at that size is returned as an
    // error.
    if (rc == ERANGE && buf.size() < (1u << 22)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Error::FromErrno("lookup group " + name, rc);
    if (found == nullptr) return Error("group " + name + " not found");
    return GroupRecord{grp.gr_name, std::to_string(grp.gr_gid)};
  }
}

Result<UnixListener> PrepareListener(const std::string& path, const LookupGroupFunc& lookup_group) {
  if (Status s = PrepareSocketDir(ParentDir(path)); !s) return s.error();

  Result<GroupRecord> group = lookup_group("lumitrove");
  if (!group) return Error("lumitrove group is required");
  gid_t gid = 0;
  const std::string& text = group->gid;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), gid);
  // The whole text must be a number that fits gid_t: "12x" leaves a remainder, and "-1" does not
  // parse as unsigned.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error("lumitrove group has an invalid gid");
  }

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket is ever removed; a regular file or a symlink at the path stops the start and
    // stays untouched.
    if (!S_ISSOCK(st.st_mode)) return Error("socket path is not a stale socket");
    if (::unlink(path.c_str()) != 0) return Error::FromErrno("remove " + path, errno);
  }

  // Bound at path, the socket would sit there with the default owner and mode until the chown and
  // chmod below. It is bound inside a fresh directory that only root can enter instead, and
  // renamed into place once both hold.
  Result<PrivateDir> staging = PrivateDir::MakeIn(ParentDir(path));
  if (!staging) return staging.error();
  // Declared after staging, so on an early return the listener is destroyed before the directory
  // that holds its socket.
  Result<UnixListener> listener = UnixListener::Listen(staging->path() + "/s");
  if (!listener) return listener;
  int rc;
  do {
    rc = ::chown(listener->path().c_str(), 0, gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Error::FromErrno("chown " + path, errno);
  if (::chmod(listener->path().c_str(), 0660) != 0) {
    return Error::FromErrno("chmod " + path, errno);
  }
  if (Status s = listener->MoveTo(path); !s) return s.error();
  return listener;
}

}  // namespace lumitrove::elevation
