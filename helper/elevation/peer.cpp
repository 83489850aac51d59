#include "helper/elevation/peer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/installed_executable.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;

namespace {

std::string ProcessDir(const std::string& proc_root, uint32_t pid) {
  return proc_root + "/" + std::to_string(pid);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (in.bad()) return std::nullopt;
  return text;
}

Result<PeerIdentity> PeerCredentials(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t len = sizeof(domain);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) {
    return Error("peer is not a unix socket");
  }
  len = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
    return Error("peer is not a unix socket");
  }
  ucred cred{};
  len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Error::FromErrno("read peer credentials", errno);
  }
  return PeerIdentity{static_cast<uint32_t>(cred.pid), static_cast<uint32_t>(cred.uid)};
}

Result<uint64_t> ProcessStartTime(const std::string& proc_root, uint32_t pid) {
  if (pid == 0) return Error("invalid process id");
  const std::optional<std::string> stat = ReadWholeFile(ProcessDir(proc_root, pid) + "/stat");
  if (!stat) return Error("process unavailable");
  return ParseProcessStartTime(*stat);
}

Result<uint64_t> ParseProcessStartTime(std::string_view stat) {
  // The command name in parentheses may itself hold ")" and spaces; the fields after the
  // last ")" are fixed.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return Error("invalid process stat");
  std::istringstream rest(std::string(stat.substr(close + 1)));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest),
                                  std::istream_iterator<std::string>()};
  if (fields.size() < 20) return Error("invalid process stat");
  const std::string& start_text = fields[19];
  uint64_t start = 0;
  auto [end, ec] = std::from_chars(start_text.data(), start_text.data() + start_text.size(), start);
  if (ec != std::errc() || end != start_text.data() + start_text.size() || start == 0) {
    return Error("invalid process start time");
  }
  return start;
}

Status VerifySameProcess(const std::string& proc_root, uint32_t pid, uint64_t start_time) {
  Result<uint64_t> now = ProcessStartTime(proc_root, pid);
  if (!now || *now != start_time) return Error("process changed during the check");
  return base::Ok();
}

Result<uint64_t> VerifyBrokerProcess(const std::string& proc_root, const std::string& broker_path,
                                     uint32_t pid, uint32_t uid) {
  if (pid == 0) return Error("invalid process id");
  const std::string dir = ProcessDir(proc_root, pid);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("process unavailable");
  if (st.st_uid != uid) return Error("process owner mismatch");
  Result<uint64_t> start = ProcessStartTime(proc_root, pid);
  if (!start) return start;

  std::string target(4096, '\0');
  ssize_t n = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) {
    return Error("process executable unavailable");
  }
  target.resize(static_cast<size_t>(n));
  // The kernel marks the link when the file the process started from was removed or
  // replaced since, as a package upgrade does.
  if (EndsWith(target, " (deleted)") ||
      common::CleanPath(target) != common::CleanPath(broker_path)) {
    return Error("unexpected broker executable");
  }
  // The link's text names a path, not a file: the file the process runs must be the very one
  // installed there (not another one mounted or bound over that path for it).
  struct stat running {};
  if (::stat((dir + "/exe").c_str(), &running) != 0) {
    return Error("process executable unavailable");
  }

  if (::lstat(broker_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error("broker path is not an installed file");
  }
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error("broker path is not root-owned");
  }
  if (running.st_dev != st.st_dev || running.st_ino != st.st_ino) {
    return Error("unexpected broker executable");
  }
  // Everything above was read from the process's directory by its number: had the process
  // ended and its number been reused meanwhile, the start time would differ.
  if (Status same = VerifySameProcess(proc_root, pid, *start); !same) return same.error();
  return start;
}

}  // namespace lumitrove::elevation
