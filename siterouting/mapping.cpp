/*
 * Hands out one index per domain and keeps the assignments in a journal on disk. OpenMapping reads
 * the file, has ParseJournal check it, finishes any repair and only then builds the Mapping.
 * Allocate normalizes a name, looks it up and, if it is new, appends a flushed record before it
 * touches memory, so a new address is returned only once its record is written. Domain answers the
 * reverse question from memory alone. One shared mutex guards both containers and the failure
 * latch.
 */
#include "siterouting/mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/unique_fd.h"
#include "siterouting/journal_format.h"
#include "siterouting/policy.h"

namespace lumitrove::siterouting {
namespace {

// A short write is an error rather than something to continue, so a record is never put together
// from several writes. EINTR with a result of -1 means nothing was written, so the retry can't
// duplicate bytes.
base::Status WriteOnce(int fd, std::string_view bytes, std::string_view what) {
  ssize_t n;
  do {
    n = write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Error::FromErrno(what, errno);
  if (static_cast<std::size_t>(n) != bytes.size()) {
    return base::Error(std::string(what) + ": short write");
  }
  return base::Ok();
}

base::Status Sync(int fd, std::string_view what) {
  if (fsync(fd) != 0) return base::Error::FromErrno(what, errno);
  return base::Ok();
}

base::Status Close(base::UniqueFd fd, std::string_view what) {
  // Release gives up ownership first, so the destructor can't close the descriptor a second time.
  if (close(fd.Release()) != 0) return base::Error::FromErrno(what, errno);
  return base::Ok();
}

// Needs a path with a slash, which OpenMapping ensures; /x gives / and /a/b gives /a.
std::string Directory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new entry in a directory survives a crash only once the directory itself is on disk. Some
// file systems refuse to flush a directory; the file's own flush has already succeeded then.
void SyncDirectory(const std::string& path) {
  base::UniqueFd dir(open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)fsync(dir.get());
}

// Writes the header into a file that must not exist yet, mode 0600.
base::Status WriteNewJournal(const std::string& path) {
  // O_EXCL makes an existing file an error instead of overwriting it.
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return base::Error::FromErrno("create mapping journal", errno);
  if (base::Status s = WriteOnce(fd.get(), kJournalHeader, "write mapping header"); !s.ok())
    return s;
  if (base::Status s = Sync(fd.get(), "flush mapping header"); !s.ok()) return s;
  return Close(std::move(fd), "close mapping journal");
}

base::Status CreateJournal(const std::string& path) {
  // A header cut short by a failed write stays behind; the next OpenMapping sees a header prefix
  // and recreates the journal.
  if (base::Status s = WriteNewJournal(path); !s.ok()) return s;
  SyncDirectory(path);
  return base::Ok();
}

// A create cut short leaves the beginning of the header or nothing at all. The journal is written
// again beside it and renamed over it, so the path never stops naming a journal: an engine that
// requires an existing journal still finds one after a crash here.
base::Status RecreateJournal(const std::string& path) {
  const std::string fresh = path + ".new";
  // A leftover from an earlier crash would make the O_EXCL create fail.
  if (unlink(fresh.c_str()) != 0 && errno != ENOENT) {
    return base::Error::FromErrno("remove stale mapping journal", errno);
  }
  if (base::Status s = WriteNewJournal(fresh); !s.ok()) {
    unlink(fresh.c_str());
    return s;
  }
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    // Saved because unlink may overwrite errno.
    int err = errno;
    unlink(fresh.c_str());
    return base::Error::FromErrno("replace mapping journal", err);
  }
  SyncDirectory(path);
  return base::Ok();
}

// Cuts the torn final piece of an append off the journal and flushes the shorter file.
base::Status CutTornRecord(const std::string& path, std::size_t length) {
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::Error::FromErrno("open mapping journal", errno);
  // Must happen before the next append, which O_APPEND would otherwise join to the torn piece in
  // one unreadable line.
  if (ftruncate(fd.get(), static_cast<off_t>(length)) != 0) {
    return base::Error::FromErrno("cut torn mapping record", errno);
  }
  if (base::Status s = Sync(fd.get(), "flush mapping journal"); !s.ok()) return s;
  return Close(std::move(fd), "close mapping journal");
}

// The whole file, or nullopt when there is none.
base::Result<std::optional<std::string>> ReadJournal(const std::string& path) {
  const base::Error too_large("mapping file too large");
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Error::FromErrno("read mapping journal", errno);
  }
  struct stat st;
  // Only an early exit: the loop below checks again, which covers a failed fstat and a file that
  // grows while being read.
  if (fstat(fd.get(), &st) == 0 && st.st_size > static_cast<off_t>(kMaxMappingFileBytes)) {
    return too_large;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::FromErrno("read mapping journal", errno);
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMaxMappingFileBytes) return too_large;
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace

base::Result<std::shared_ptr<Mapping>> OpenMapping(const std::string& path) {
  if (path.empty() || path[0] != '/') return base::Error("absolute mapping path required");
  base::Result<std::optional<std::string>> read = ReadJournal(path);
  if (!read.ok()) return std::move(read).error();
  if (!read->has_value()) {
    if (base::Status s = CreateJournal(path); !s.ok()) return std::move(s).error();
    return std::shared_ptr<Mapping>(new Mapping(path, {}));
  }
  base::Result<JournalContents> contents = ParseJournal(**read);
  if (!contents.ok()) return std::move(contents).error();
  // Reached only when every complete line is valid, so damage elsewhere never leads to a change of
  // the file.
  switch (contents->repair) {
    case JournalContents::Repair::kRecreate:
      if (base::Status s = RecreateJournal(path); !s.ok()) return std::move(s).error();
      break;
    case JournalContents::Repair::kCutTornRecord:
      if (base::Status s = CutTornRecord(path, contents->complete_bytes); !s.ok()) {
        return std::move(s).error();
      }
      break;
    case JournalContents::Repair::kNone:
      break;
  }
  return std::shared_ptr<Mapping>(new Mapping(path, std::move(contents->domains)));
}

Mapping::Mapping(std::string path, std::vector<std::string> domains)
    : path_(std::move(path)), domains_(std::move(domains)) {
  indexes_.reserve(domains_.size());
  for (std::size_t i = 0; i < domains_.size(); ++i) {
    // ParseRecords has refused duplicates, so no entry is dropped and both containers agree.
    indexes_.emplace(domains_[i], static_cast<std::uint32_t>(i + 1));
  }
}

base::Result<net::FakeAddressPair> Mapping::Allocate(std::string_view domain) {
  base::Result<std::string> name = NormalizeDomain(domain);
  if (!name.ok()) return std::move(name).error();
  // Held across lookup, disk write and insertion, so two callers with the same new domain can't
  // both take an index. Readers wait during the flush.
  std::unique_lock lock(mu_);
  if (auto it = indexes_.find(*name); it != indexes_.end()) {
    return net::FakeAddresses(it->second);
  }
  if (domains_.size() >= kMaxMappingRecords) return base::Error("mapping capacity reached");
  // Indexes are dense and start at 1: with two domains stored, the next is 3.
  const auto index = static_cast<std::uint32_t>(domains_.size() + 1);
  if (base::Status s = AppendRecord(index, *name); !s.ok()) {
    return std::move(s).error().Wrap("persist mapping");
  }
  domains_.push_back(*name);
  indexes_.emplace(*std::move(name), index);
  return net::FakeAddresses(index);
}

// Needs mu_ held exclusively, since it reads and sets failed_.
base::Status Mapping::AppendRecord(std::uint32_t index, const std::string& domain) {
  if (failed_) return base::Error("mapping persistence previously failed");
  base::Status status = [&]() -> base::Status {
    base::Result<std::string> line = EncodeRecordLine(index, domain);
    if (!line.ok()) return std::move(line).error();
    // Never created here: a journal removed under a running engine must not be replaced by one
    // that lacks the earlier records.
    base::UniqueFd fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return base::Error::FromErrno("open mapping journal", errno);
    if (base::Status s = WriteOnce(fd.get(), *line, "append mapping record"); !s.ok()) return s;
    if (base::Status s = Sync(fd.get(), "flush mapping journal"); !s.ok()) return s;
    return Close(std::move(fd), "close mapping journal");
  }();
  // After a failure the file may hold part of this record or all of it. Another append could then
  // follow a torn piece or repeat the index, and ParseRecords would refuse the whole journal, so
  // the latch is never cleared.
  if (!status.ok()) failed_ = true;
  return status;
}

std::optional<std::string> Mapping::Domain(const ip::IpAddress& address) const {
  std::optional<std::uint32_t> index = net::FakeIndex(address);
  if (!index) return std::nullopt;
  std::shared_lock lock(mu_);
  // An address can carry an index not assigned yet; the lower bound keeps the subtraction below
  // from wrapping at 0.
  if (*index < 1 || *index > domains_.size()) return std::nullopt;
  // Returned as a copy, since a later push_back may move the strings once the lock is released.
  return domains_[*index - 1];
}

std::size_t Mapping::size() const {
  std::shared_lock lock(mu_);
  return domains_.size();
}

}  // namespace lumitrove::siterouting
