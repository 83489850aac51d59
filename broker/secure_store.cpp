#include "broker/secure_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "base/text.h"
#include "broker/state_cipher.h"

namespace lumitrove::broker {
namespace {

using base::Error;
using base::UniqueFd;

constexpr char kUnreadablePrefix[] = "private state could not be read; it was not overwritten: ";
constexpr char kTemporaryPrefix[] = ".state-";
constexpr char kTemporarySuffix[] = ".part";
// How often a lock held by another broker is tried again: it is held for one write, or, while
// that broker opens its state, for as long as its secret service takes to answer.
constexpr auto kLockRetry = std::chrono::milliseconds(10);

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether a directory on the way to the data directory is one that nobody but the user and root
// can change: owned by one of them and writable by nobody else unless sticky.
bool SafeOnTheWay(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_uid == ::getuid() || st.st_uid == 0) &&
         (!WritableByOthers(st) || (st.st_mode & S_ISVTX) != 0);
}

// The data directory, opened by a walk down from "/" in which each directory is opened from the
// one above without following a link, so the directory checked is the directory used, whatever
// is renamed or linked meanwhile. Links above it (a home under "/home -> /data/home") are as good
// as where they lead and are resolved first; the data directory itself is never a link, whose
// owner (anyone who can write to a sticky directory above it) would choose where the state goes.
// It must be a directory of the user's own, with no access for anyone else.
base::Result<UniqueFd> OpenCheckedDirectory(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
    return Error("unsafe private state directory");
  }
  char resolved[PATH_MAX];
  if (::realpath(slash == 0 ? "/" : dir.substr(0, slash).c_str(), resolved) == nullptr) {
    return Error("unsafe private state directory");
  }
  const std::string parent = resolved;
  UniqueFd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at || !SafeOnTheWay(at.get())) return Error("private state directory in an unsafe place");
  for (size_t begin = 1; begin < parent.size();) {
    const size_t end = std::min(parent.find('/', begin), parent.size());
    const std::string component = parent.substr(begin, end - begin);
    UniqueFd next(
        ::openat(at.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || !SafeOnTheWay(next.get())) {
      return Error("private state directory in an unsafe place");
    }
    at = std::move(next);
    begin = end + 1;
  }
  UniqueFd fd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return Error("redirected private state directory");
    }
    return Error("unsafe private state directory");
  }
  if (::fstat(fd.get(), &st) != 0) return Error("unsafe private state directory");
  if (st.st_uid != ::getuid()) return Error("private state directory owned by another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return Error("unsafe private state directory");
  }
  return fd;
}

// Holds the cross-process lock of the state for one scope.
class FileLock {
 public:
  // Waits for another broker's hold to end, bounded by ctx; a free lock is taken even when ctx
  // has already ended.
  static base::Result<FileLock> Take(int fd, const base::Context& ctx) {
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Error::FromErrno("lock private state", errno);
      if (!ctx.SleepFor(kLockRetry)) return Error("lock private state: " + ctx.Err().text());
    }
  }
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

base::Result<UniqueFd> OpenLockFile(int dir_fd) {
  UniqueFd fd(::openat(dir_fd, kStateLockName,
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return Error::FromErrno("open private state lock", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    return Error("unsafe private state lock");
  }
  return fd;
}

// What a save cut short by a crash left behind. Only this user's regular files are taken: the
// caller holds the lock file, so no broker's write is in progress.
void RemoveLeftovers(int dir_fd) {
  // Listed from a descriptor of its own (from the start), which closedir closes.
  UniqueFd listed(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return;
  DIR* listing = ::fdopendir(listed.get());
  if (listing == nullptr) return;
  listed.Release();  // closedir closes it
  const std::string_view prefix = kTemporaryPrefix;
  const std::string_view suffix = kTemporarySuffix;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::getuid()) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

struct StateFile {
  std::string sealed;
  UniqueFd fd;
};

// The sealed file and the descriptor it was read from, or nullopt when there is none.
base::Result<std::optional<StateFile>> ReadStateFile(int dir_fd) {
  // O_NONBLOCK keeps a planted FIFO from stalling the open; it is refused below.
  UniqueFd fd(::openat(dir_fd, kStateFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::optional<StateFile>();
    if (errno == ELOOP) return Error("unsafe private state file");
    return Error::FromErrno("open private state", errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
      st.st_uid != ::getuid()) {
    return Error("unsafe private state file");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxSealedState) {
    return Error("private state too large");
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("read private state", errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxSealedState) return Error("private state too large");
  }
  return std::optional<StateFile>(StateFile{std::move(data), std::move(fd)});
}

base::Status WriteAllToFile(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write private state", errno);
    }
    if (n == 0) return Error("write private state: short write");
    done += static_cast<size_t>(n);
  }
  return base::Ok();
}

base::Result<std::string> TemporaryName() {
  unsigned char r[8];
  if (auto s = SecureRandom(r, sizeof r); !s) return s.error();
  return kTemporaryPrefix + base::HexEncode(r) + kTemporarySuffix;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

base::Result<std::string> StateDirectory(const std::function<const char*(const char*)>& getenv) {
  const char* data = getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/lumitrove";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/lumitrove";
  return Error("Linux user directory unavailable");
}

base::Status MakePrivateDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::FromErrno("create private state directory", errno);
    }
  }
  return base::Ok();
}

base::Status SyncDirectory(int dir_fd) {
  if (::fsync(dir_fd) != 0) return Error::FromErrno("flush private state directory", errno);
  return base::Ok();
}

std::unique_ptr<SecureStore> SecureStore::OpenAt(std::string dir, const Keyring& keyring,
                                                 DirectorySync sync_directory) {
  std::unique_ptr<SecureStore> store(new SecureStore(std::move(dir)));
  store->sync_directory_ = sync_directory ? std::move(sync_directory) : SyncDirectory;
  store->RunOpen(keyring, base::Context::Background());
  return store;
}

std::unique_ptr<SecureStore> SecureStore::OpenInBackground(std::string dir, Keyring keyring,
                                                           base::Context lifetime,
                                                           DirectorySync sync_directory) {
  std::unique_ptr<SecureStore> store(new SecureStore(std::move(dir)));
  store->sync_directory_ = sync_directory ? std::move(sync_directory) : SyncDirectory;
  store->opener_ = std::thread([s = store.get(), keyring = std::move(keyring),
                                lifetime = std::move(lifetime)] { s->RunOpen(keyring, lifetime); });
  return store;
}

SecureStore::~SecureStore() {
  if (opener_.joinable()) opener_.join();
}

void SecureStore::RunOpen(const Keyring& keyring, const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (auto s = Open(keyring, ctx); !s) {
      read_error_ = Error(kUnreadablePrefix + s.error().text());
    }
  }
  std::lock_guard lock(open_mu_);
  opened_ = true;
  open_done_.notify_all();
}

base::Status SecureStore::AwaitOpen(const base::Context& ctx) const {
  // Registered before the lock is taken: an ended context runs the callback at once, here.
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(open_mu_);
    open_done_.notify_all();
  });
  std::unique_lock lock(open_mu_);
  open_done_.wait(lock, [&] { return opened_ || ctx.Done(); });
  if (opened_) return base::Ok();
  return Error("private state still opening: " + ctx.Err().text());
}

base::Status SecureStore::Open(const Keyring& keyring, const base::Context& ctx) {
  if (auto s = MakePrivateDirectories(dir_); !s) return s;
  auto checked = OpenCheckedDirectory(dir_);
  if (!checked) return checked.error();
  dir_fd_ = std::move(*checked);
  auto lock_file = OpenLockFile(dir_fd_.get());
  if (!lock_file) return lock_file.error();
  lock_file_ = std::move(*lock_file);
  // Held until the first state is on disk, so a second broker starting at the same moment finds
  // this broker's key and file instead of making its own.
  auto held = FileLock::Take(lock_file_.get(), ctx);
  if (!held) return held.error();
  RemoveLeftovers(dir_fd_.get());

  auto file = ReadStateFile(dir_fd_.get());
  if (!file) return file.error();

  auto stored = keyring.load();
  if (!stored) return Error("state key unavailable");
  if (!stored->has_value()) {
    if (file->has_value()) return Error("state key unavailable");
    std::string key(kStateKeyBytes, '\0');
    if (auto s = SecureRandom(key.data(), key.size()); !s) return s;
    if (auto s = keyring.store(key); !s) return s;
    stored->emplace(std::move(key));
  }
  if ((*stored)->size() != kStateKeyBytes) return Error("state key unavailable");
  key_ = std::move(**stored);

  if (!file->has_value()) {
    auto id = NewDeviceId();
    if (!id) return id.error();
    state_.device_id = std::move(*id);
    return PersistLocked();
  }
  return AdoptLocked((*file)->sealed, std::move((*file)->fd));
}

base::Status SecureStore::AdoptLocked(const std::string& sealed, UniqueFd file) {
  auto plaintext = UnsealState(key_, sealed);
  if (!plaintext) return plaintext.error();
  auto decoded = DecodeUserState(*plaintext);
  if (!decoded || decoded->version != 1 || decoded->device_id.size() < 16 ||
      decoded->device_id.size() > 128) {
    return Error("invalid user state");
  }
  state_ = std::move(*decoded);
  Remember(std::move(file));
  return base::Ok();
}

void SecureStore::Remember(UniqueFd file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    // Unknown: the next access reads the file again.
    identity_.reset();
    state_file_.Reset();
    return;
  }
  identity_ = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  state_file_ = std::move(file);
}

bool SecureStore::IsRemembered(const struct stat& st) const {
  return identity_ && identity_->dev == st.st_dev && identity_->ino == st.st_ino &&
         identity_->size == st.st_size && SameTime(identity_->mtime, st.st_mtim) &&
         SameTime(identity_->ctime, st.st_ctim);
}

base::Status SecureStore::ReloadLocked() {
  struct stat st {};
  if (::fstatat(dir_fd_.get(), kStateFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing newer than what is in memory; a change writes it again.
    if (errno == ENOENT) return base::Ok();
    return Error::FromErrno("stat private state", errno);
  }
  if (IsRemembered(st)) return base::Ok();
  auto file = ReadStateFile(dir_fd_.get());
  if (!file) return file.error();
  if (!file->has_value()) return base::Ok();
  return AdoptLocked((*file)->sealed, std::move((*file)->fd));
}

base::Status SecureStore::Read(const base::Context& ctx,
                               const std::function<void(const UserState&)>& reader) {
  if (auto s = AwaitOpen(ctx); !s) return s;
  std::lock_guard lock(mu_);
  if (read_error_) return *read_error_;
  if (auto s = ReloadLocked(); !s) return s;
  reader(state_);
  return base::Ok();
}

base::Status SecureStore::Change(const base::Context& ctx,
                                 const std::function<base::Status(UserState&)>& mutation) {
  if (auto s = AwaitOpen(ctx); !s) return s;
  std::lock_guard lock(mu_);
  if (read_error_) return *read_error_;
  auto held = FileLock::Take(lock_file_.get(), ctx);
  if (!held) return held.error();
  // Another broker may have written since; its changes are the base of this one.
  if (auto s = ReloadLocked(); !s) return s;
  UserState snapshot = state_;
  base::Status s = mutation(state_);
  if (s) s = PersistLocked();
  if (!s) state_ = std::move(snapshot);
  return s;
}

std::optional<base::Error> SecureStore::read_error() const {
  (void)AwaitOpen(base::Context::Background());
  std::lock_guard lock(mu_);
  return read_error_;
}

base::Status SecureStore::PersistLocked() {
  if (read_error_) return *read_error_;
  auto json = EncodeUserState(state_);
  if (!json || json->size() > kMaxStateJson) return Error("private state too large");
  auto sealed = SealState(key_, *json);
  if (!sealed) return sealed.error();

  std::string temp_name;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    auto name = TemporaryName();
    if (!name) return name.error();
    temp_name = std::move(*name);
    fd.Reset(::openat(dir_fd_.get(), temp_name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return Error::FromErrno("create private state", errno);
  }
  if (!fd) return Error("create private state: no free temporary name");

  base::Status written = WriteAllToFile(fd.get(), *sealed);
  if (written && ::fsync(fd.get()) != 0) written = Error::FromErrno("flush private state", errno);
  if (written) {
    if (::renameat(dir_fd_.get(), temp_name.c_str(), dir_fd_.get(), kStateFileName) == 0) {
      // Identified after the rename, which may touch the inode's change time.
      Remember(std::move(fd));
      // From here the new state is what the file holds, so the change has happened whatever the
      // directory flush reports; calling it a failure would roll memory back behind the disk.
      (void)sync_directory_(dir_fd_.get());
      return base::Ok();
    }
    written = Error::FromErrno("replace private state", errno);
  }
  fd.Reset();
  ::unlinkat(dir_fd_.get(), temp_name.c_str(), 0);
  return written;
}

}  // namespace lumitrove::broker
