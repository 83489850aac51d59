/*
 * Checks that a process holds the other end of a connected Unix socket and shares a mount
 * namespace with this process or with process 1. The namespace links are compared first, then the
 * kernel is asked through sock_diag for the inode of the peer socket, and that inode is looked for
 * among the process's open descriptors. Each descriptor that matches must also be close-on-exec,
 * as told by its fdinfo. The first step that fails ends the check with its error.
 */
#include "helper/elevation/peer_connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;

namespace {

std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink does not report truncation, so a result that fills the whole buffer counts as
  // unreadable.
  if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

base::Status VerifyHoldsConnection(const std::string& proc_root, uint32_t pid, uint64_t inode) {
  const std::string dir = proc_root + "/" + std::to_string(pid);
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((dir + "/fd").c_str()), ::closedir);
  if (!fds) return Error("process descriptors unavailable");
  // The link text of a socket descriptor, for example socket:[4711] for inode 4711.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool held = false;
  while (const dirent* entry = ::readdir(fds.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The scan goes on after a match, because the process may hold several copies of the
    // descriptor and each must pass the flag test.
    if (ReadLink(dir + "/fd/" + name) != wanted) continue;
    std::optional<std::string> info = ReadWholeFile(dir + "/fdinfo/" + name);
    if (!info) return Error("process descriptor unavailable");
    Result<bool> cloexec = FdInfoCloseOnExec(*info);
    if (!cloexec) return cloexec.error();
    // Exec closes descriptors marked close-on-exec, so one without the mark could have been opened
    // by the program this process ran before.
    if (!*cloexec) return Error("connection inherited through an exec");
    held = true;
  }
  if (!held) return Error("peer does not hold the connection");
  return base::Ok();
}

}  // namespace

base::Status VerifyPeerMountNamespace(const std::string& proc_root, uint32_t pid) {
  std::optional<std::string> peer = ReadLink(proc_root + "/" + std::to_string(pid) + "/ns/mnt");
  if (!peer) return Error("mount namespace unavailable");
  // A link that cannot be read gives nullopt, which never equals peer, since peer holds a value by
  // now.
  for (const char* trusted : {"/self/ns/mnt", "/1/ns/mnt"}) {
    if (ReadLink(proc_root + trusted) == peer) return base::Ok();
  }
  return Error("peer in another mount namespace");
}

// fd is the local end: its own inode selects the socket to query, and the reply carries the inode
// of the socket connected to it.
Result<uint64_t> UnixPeerInode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::FromErrno("stat connection", errno);
  base::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return Error::FromErrno("sock_diag socket", errno);
  // The kernel answers at once; the limit only guards against a reply that never comes.
  timeval limit{2, 0};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks up the single socket with the given inode instead of
  // listing them.
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_UNIX;
  query.request.udiag_states = ~0u;
  query.request.udiag_ino = static_cast<uint32_t>(st.st_ino);
  query.request.udiag_show = UDIAG_SHOW_PEER;
  // A cookie of all ones tells the kernel not to compare cookies, as none is known here.
  query.request.udiag_cookie[0] = ~0u;
  query.request.udiag_cookie[1] = ~0u;
  if (::send(diag.get(), &query, sizeof(query), 0) != static_cast<ssize_t>(sizeof(query))) {
    return Error::FromErrno("sock_diag query", errno);
  }
  alignas(nlmsghdr) char reply[8192];
  ssize_t n = ::recv(diag.get(), reply, sizeof(reply), 0);
  if (n < 0) return Error::FromErrno("sock_diag reply", errno);
  auto* header = reinterpret_cast<nlmsghdr*>(reply);
  // A failed lookup is answered with an NLMSG_ERROR message, which the type test turns away.
  if (!NLMSG_OK(header, static_cast<unsigned>(n)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return Error("sock_diag found no such socket");
  }
  auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
  // The bytes left for attributes: a reply of 40 bytes, less 16 for the header and 16 for the
  // message, leaves 8, which is one attribute with a 4-byte inode.
  int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
  for (auto* attr = reinterpret_cast<rtattr*>(message + 1); RTA_OK(attr, left);
       attr = RTA_NEXT(attr, left)) {
    if (attr->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attr) >= sizeof(uint32_t)) {
      uint32_t peer = 0;
      std::memcpy(&peer, RTA_DATA(attr), sizeof(peer));
      if (peer != 0) return uint64_t{peer};
    }
  }
  return Error("connection has no peer");
}

Result<bool> FdInfoCloseOnExec(std::string_view fdinfo) {
  constexpr std::string_view kKey = "flags:";
  size_t at = 0;
  while (at < fdinfo.size()) {
    size_t end = fdinfo.find('\n', at);
    if (end == std::string_view::npos) end = fdinfo.size();
    std::string_view line = fdinfo.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    unsigned flags = 0;
    // The kernel prints the flags in octal: on x86, 02000002 has the O_CLOEXEC bit and 02 does
    // not.
    auto [last, ec] = std::from_chars(line.data(), line.data() + line.size(), flags, 8);
    // A flags line that is not wholly an octal number ends the search with the error below.
    if (ec != std::errc() || last != line.data() + line.size() || line.empty()) break;
    return (flags & O_CLOEXEC) != 0;
  }
  return Error("invalid descriptor information");
}

base::Status VerifyPeerConnection(const std::string& proc_root, uint32_t pid, int fd) {
  if (base::Status mounts = VerifyPeerMountNamespace(proc_root, pid); !mounts) return mounts;
  Result<uint64_t> inode = UnixPeerInode(fd);
  if (!inode) return inode.error();
  return VerifyHoldsConnection(proc_root, pid, *inode);
}

}  // namespace lumitrove::elevation
