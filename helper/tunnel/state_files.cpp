/*
 * Keeps the tunnel's on-disk state and uses it to clean up after a run that ended early. Records
 * go through rpc::Encode and WriteFileInPlace on the way out, and through ReadSmallFile and
 * ParseNetState on the way back. Cleanup reads the record, fills in what must be undone
 * regardless, tears the network down and only then removes the file. The lock is separate from the
 * record and lives as long as its descriptor.
 */
#include "helper/tunnel/state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumitrove::tunnel {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

namespace {

std::string PathIn(const std::string& dir, const char* name) { return dir + "/" + name; }

// Created or truncated in place, never through a symbolic link.
Status WriteFileInPlace(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::FromErrno("open " + path, errno);
  UniqueFd file(fd);
  while (!content.empty()) {
    ssize_t n = ::write(file.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO instead of looping forever.
    if (n <= 0) return Error::FromErrno("write " + path, n < 0 ? errno : EIO);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Release gives up ownership first, so the descriptor is not closed twice, and closing by hand
  // lets a late write error reach the caller.
  if (::close(file.Release()) != 0) return Error::FromErrno("close " + path, errno);
  return base::Ok();
}

// Returns nullopt when the file cannot be opened or read; an empty file gives an empty string and
// so still counts as present.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  std::string text;
  char buffer[4096];
  // The record is tiny; a larger file is not ours to trust.
  while (text.size() < (1u << 20)) {
    ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

void WriteJson(rpc::ObjectWriter& o, const OwnedNetState& state) {
  o.Field("link", state.link)
      .Field("uid", state.uid)
      .Field("physical", state.physical)
      .Field("routes", state.routes)
      .Field("dns", state.dns)
      .Field("nft", state.nft);
}

// This order, not the order in the text, decides which fields survive a bad one: with a malformed
// "dns", "routes" is still kept because it is read earlier.
void ReadJson(rpc::ObjectReader& r, OwnedNetState& state) {
  r.Optional("link", state.link)
      .Optional("uid", state.uid)
      .Optional("physical", state.physical)
      .Optional("routes", state.routes)
      .Optional("dns", state.dns)
      .Optional("nft", state.nft);
}

OwnedNetState ParseNetState(std::string_view text) {
  OwnedNetState state;
  if (Result<rpc::ObjectReader> reader = rpc::ObjectReader::Parse(text)) {
    ReadJson(*reader, state);
  }
  return state;
}

Status WriteNetState(const std::string& dir, const OwnedNetState& state) {
  Result<std::string> text = rpc::Encode(state);
  if (!text) return text.error().Wrap("encode network state");
  return WriteFileInPlace(PathIn(dir, kNetStateFile), *text);
}

void RemoveNetStateFile(const std::string& dir) {
  (void)::unlink(PathIn(dir, kNetStateFile).c_str());
}

void CleanupStaleNetwork(const base::Context& ctx, CommandRunner& runner, const std::string& dir,
                         bool keep_fail_closed) {
  OwnedNetState state;
  if (std::optional<std::string> text = ReadSmallFile(PathIn(dir, kNetStateFile))) {
    state = ParseNetState(*text);
  }
  // A missing or unreadable record, or one that lists only the table, has no link name, and
  // teardown needs one.
  if (state.link.empty()) state.link = std::string(kTunnelLink);
  // Overrides the recorded flags, so a record saying false does not stop the revert.
  state.dns = true;
  state.nft = !keep_fail_closed;
  TeardownNetwork(ctx, runner, &state);
  // Removed after the teardown, so a run killed in between leaves the record for the next one.
  RemoveNetStateFile(dir);
}

bool HasNetState(const std::string& dir) {
  struct stat info;
  return ::lstat(PathIn(dir, kNetStateFile).c_str(), &info) == 0;
}

bool CleanupAfterEarlierRun(const base::Context& ctx, CommandRunner& runner,
                            const std::string& dir) {
  std::optional<std::string> text = ReadSmallFile(PathIn(dir, kNetStateFile));
  if (!text) return false;
  // Parsed before the cleanup, which deletes the file; the uid and physical name are needed for
  // the new record.
  const OwnedNetState recorded = ParseNetState(*text);
  CleanupStaleNetwork(ctx, runner, dir, /*keep_fail_closed=*/true);
  // The link stays empty and the routes unset, so a later cleanup deletes no routes and falls back
  // to the default link name.
  OwnedNetState left;
  left.uid = recorded.uid;
  left.physical = recorded.physical;
  left.nft = true;
  (void)WriteNetState(dir, left);
  return true;
}

Result<UniqueFd> AcquireTunnelLock(const std::string& dir) {
  // An existing directory is accepted as it stands; mkdir creates one level only, so the parent
  // must exist.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error::FromErrno("create state directory", errno);
  }
  const std::string path = PathIn(dir, kLockFile);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::FromErrno("open " + path, errno);
  UniqueFd lock(fd);
  // The lock belongs to this open of the file, so a second call fails even within the same
  // process, with EWOULDBLOCK.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return Error::FromErrno("lock " + path, errno);
  }
  return lock;
}

bool SiteMapCreated(const std::string& dir) {
  struct stat info;
  return ::lstat(PathIn(dir, kSiteMapCreatedFile).c_str(), &info) == 0;
}

Status WriteSiteMapCreated(const std::string& dir) {
  return WriteFileInPlace(PathIn(dir, kSiteMapCreatedFile), "1\n");
}

}  // namespace lumitrove::tunnel
