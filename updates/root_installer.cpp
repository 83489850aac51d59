#include "updates/root_installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "common/installed_executable.h"
#include "common/service_settings.h"
#include "rpc/json.h"
#include "rpc/records.h"
#include "updates/messages.h"
#include "updates/package_dependencies.h"
#include "updates/package_digest.h"
#include "updates/update_manifest.h"

namespace lumitrove::updates {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

namespace {

constexpr auto kInstallerDeadline = std::chrono::seconds(120);
constexpr auto kPackageToolDeadline = std::chrono::seconds(30);
constexpr std::size_t kMaxPackageNameAnswer = 256;

Error InstallerFailed(std::string message) {
  return Error::User("installer_failed", std::move(message));
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The per-install directory and the copy inside it, removed on every way out.
class InstallDir {
 public:
  static Result<InstallDir> Create(const std::string& staging) {
    std::string pattern = staging + "/install-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return Error::FromErrno("mkdtemp", errno);
    return InstallDir(pattern);
  }
  InstallDir(InstallDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  InstallDir& operator=(InstallDir&&) = delete;
  ~InstallDir() {
    if (path_.empty()) return;
    ::unlink(package().c_str());
    ::rmdir(path_.c_str());
  }
  std::string package() const { return path_ + "/package.deb"; }
  // Leaves the directory and the copy in place.
  void Keep() { path_.clear(); }

 private:
  explicit InstallDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Makes the staged copy and flushes it; the copied length.
Result<uint64_t> StageCopy(const base::Context& ctx, int source, const std::string& path,
                           uint64_t size) {
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return InstallerFailed(messages::kPackageSaveFailed);
  auto copied = CopyUpdateBounded(ctx, source, out.get(), size + 1);
  if (!copied || ::fsync(out.get()) != 0 || ::close(out.Release()) != 0 || *copied != size) {
    return UpdateFileInvalid(messages::kPackageCopyUnconfirmed);
  }
  return *copied;
}

Status VerifyCopy(const base::Context& ctx, const std::string& path, const UpdateManifest& m) {
  UniqueFd copy(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy) return InstallerFailed(messages::kPackageUncheckable);
  auto size = static_cast<uint64_t>(m.size_bytes);
  auto hashed = HashBounded(ctx, copy.get(), size + 1);
  if (!hashed || hashed->bytes != size || hashed->sha256 != base::AsciiLower(m.sha256)) {
    return UpdateFileInvalid(messages::kProtectedCopyFailed);
  }
  return base::Ok();
}

std::optional<uid_t> ParseInvokingUid(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uid_t>(value);
}

// The write end of the pipe through which SIGINT and SIGTERM reach the watch; -1 without one.
int g_signal_pipe = -1;

void ForwardSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t w = ::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

// Cancels the context on SIGINT, SIGTERM or once `input` is readable (a byte, its end or an
// error), until destroyed. Meanwhile the two signals no longer end the process: a handler (which
// runs on whichever thread the kernel picks) only forwards them through a pipe.
class CancelWatch {
 public:
  CancelWatch(base::Context ctx, int input) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      signal_read_.Reset(fds[0]);
      signal_write_.Reset(fds[1]);
    }
    g_signal_pipe = signal_write_.get();
    struct sigaction forward {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &forward, &previous_int_);
    ::sigaction(SIGTERM, &forward, &previous_term_);
    thread_ = std::thread([this, ctx, input] {
      std::array<pollfd, 3> fds{
          {{input, POLLIN, 0}, {signal_read_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
      for (;;) {
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[0].revents || fds[1].revents) {
          ctx.Cancel();
          return;
        }
        if (fds[2].revents) return;
      }
    });
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  ~CancelWatch() {
    stop_.Signal();
    thread_.join();
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    g_signal_pipe = -1;
  }

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  UniqueFd signal_read_;
  UniqueFd signal_write_;
  base::WakeFd stop_;
  std::thread thread_;
};

}  // namespace

Status EnsureRootStaging(const std::string& path) {
  if (path.empty() || path[0] != '/' || common::CleanPath(path) != path || path == "/") {
    return Error("invalid staging path");
  }
  for (std::string dir = path.substr(0, path.rfind('/'));; dir = dir.substr(0, dir.rfind('/'))) {
    std::string name = dir.empty() ? "/" : dir;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error("unsafe staging parent");
    }
    if (st.st_uid != 0) return Error("untrusted staging parent");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      return Error("untrusted staging parent");
    }
    if (dir.empty()) break;
  }
  int made;
  do {
    made = ::mkdir(path.c_str(), 0700);
  } while (made != 0 && errno == EINTR);
  if (made != 0 && errno != EEXIST) return Error::FromErrno("create staging directory", errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700) {
    return Error("unsafe staging directory");
  }
  if (st.st_uid != 0) return Error("untrusted staging owner");
  return base::Ok();
}

Result<uint64_t> CopyUpdateBounded(const base::Context& ctx, int in, int out, uint64_t limit) {
  return ReadBounded(ctx, in, limit, [out](std::span<const unsigned char> chunk) -> Status {
    for (std::size_t done = 0; done < chunk.size();) {
      ssize_t w = ::write(out, chunk.data() + done, chunk.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Error::FromErrno("write copy", w < 0 ? errno : EIO);
      done += static_cast<std::size_t>(w);
    }
    return base::Ok();
  });
}

Status InstallRootUpdate(const base::Context& ctx, const std::string& source, uid_t uid,
                         const InstallerDeps& deps) {
  if ((deps.euid ? deps.euid() : ::geteuid()) != 0) {
    return InstallerFailed(messages::kNoAdministratorRights);
  }
  auto text = deps.fetch_manifest(ctx);
  if (!text) return text.error();
  auto manifest = ParseUpdateManifest(*text, deps.service_host);
  if (!manifest) return manifest.error();

  if (source.empty() || source[0] != '/' || common::CleanPath(source) != source ||
      base::AsciiLower(BaseName(source)) != ExpectedPackageName(*manifest)) {
    return UpdateFileInvalid(messages::kUpdateFileInvalid);
  }
  // O_NONBLOCK: a named pipe must not hold the open until a writer appears.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return UpdateFileInvalid(messages::kUpdateFileUnopenable);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != manifest->size_bytes) {
    return UpdateFileInvalid(messages::kUpdateFileWrongKind);
  }
  if (st.st_uid != uid) return UpdateFileInvalid(messages::kUpdateFileForeign);

  if (!EnsureRootStaging(deps.staging_dir)) {
    return InstallerFailed(messages::kInstallerStorageFailed);
  }
  auto dir = InstallDir::Create(deps.staging_dir);
  if (!dir) return InstallerFailed(messages::kInstallPrepareFailed);
  auto size = static_cast<uint64_t>(manifest->size_bytes);
  if (auto copied = StageCopy(ctx, in.get(), dir->package(), size); !copied) {
    return copied.error();
  }
  if (auto verified = VerifyCopy(ctx, dir->package(), *manifest); !verified) return verified;
  // The digest only says the feed named this file; the file must also be the product.
  if (auto ours = CheckProductPackage(ctx, dir->package()); !ours) return ours;
  // Before dpkg runs anything of either version: a version it cannot configure would be left
  // unpacked, and the helper restarted from it would not run.
  if (auto met = deps.check_dependencies(ctx, dir->package()); !met) {
    if (ctx.Done()) return Error::User("installer_cancelled", messages::kCancelledBeforeStart);
    return met;
  }
  if (ctx.Done()) return Error::User("installer_cancelled", messages::kCancelledBeforeStart);
  Status installed = deps.run_dpkg(ctx, dir->package());
  // A dpkg still at work reads the copy (its helpers open the archive again and again).
  if (!installed && installed.error().user_message() == messages::kSystemInstallerStillRunning) {
    dir->Keep();
  }
  return installed;
}

Status CheckProductPackage(const base::Context& ctx, const std::string& package,
                           const std::string& dpkg_deb) {
  if (!common::VerifyInstalledExecutable(dpkg_deb)) {
    return InstallerFailed(messages::kSystemInstallerUnverified);
  }
  std::string name;
  base::ChildOptions launch;
  launch.argv = {dpkg_deb, "--field", "--", package, "Package"};
  launch.death_signal = SIGTERM;
  // A package name is short; the rest of a longer answer only shows it is not ours.
  launch.out = base::KeepFirst(&name, kMaxPackageNameAnswer);
  auto exit = base::RunChild(ctx.WithTimeout(kPackageToolDeadline), std::move(launch));
  // Until dpkg starts, the install may still be cancelled; a reader killed for it proves nothing.
  if (ctx.Done()) return Error::User("installer_cancelled", messages::kCancelledBeforeStart);
  if (!exit) return InstallerFailed(messages::kPackageUncheckable);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (!exit->Succeeded() || name != kProductPackage) {
    return UpdateFileInvalid(messages::kNotAppPackage);
  }
  return base::Ok();
}

Status RunStagedDpkg(const std::string& package, const DpkgOptions& options) {
  if (!common::VerifyInstalledExecutable(options.dpkg)) {
    return InstallerFailed(messages::kSystemInstallerUnverified);
  }
  base::ChildOptions launch;
  launch.argv = {options.dpkg, "-i", "--", package};
  // Once dpkg runs, nothing interrupts it: not the cancellation pipe, not a signal to the
  // installer, not the installer's end, not the deadline. A dpkg stopped half-way leaves the
  // package half-installed, its helper stopped and the tunnel down. The deadline only ends the
  // wait; dpkg then finishes on its own and the next version check tells.
  launch.killable = false;
  base::Context deadline = base::Context::Background().WithTimeout(options.deadline);
  auto exit = base::RunChild(deadline, std::move(launch));
  if (!exit && deadline.Done()) return InstallerFailed(messages::kSystemInstallerStillRunning);
  if (!exit || !exit->Succeeded()) {
    return InstallerFailed(messages::kSystemInstallerUnfinished);
  }
  return base::Ok();
}

int RunRootUpdate(const std::string& source, const InstallerDeps& deps, int cancel_fd,
                  int reply_fd) {
  auto uid = ParseInvokingUid(std::getenv("PKEXEC_UID"));
  if (!uid || (deps.euid ? deps.euid() : ::geteuid()) != 0) return 2;

  base::Context ctx = base::Context::Background().WithTimeout(kInstallerDeadline);
  Status outcome = base::Ok();
  {
    CancelWatch watch(ctx, cancel_fd);
    outcome = InstallRootUpdate(ctx, source, *uid, deps);
  }
  rpc::Response reply{.id = 1, .result = {"true"}, .error = std::nullopt};
  if (!outcome) {
    reply.result = {"null"};
    reply.error = rpc::Error::FromBase(outcome.error())
                      .value_or(rpc::Error{"installer_failed", messages::kInstallFailed});
  }
  auto encoded = rpc::Encode(reply);
  std::string line = (encoded ? *encoded : std::string()) + "\n";
  for (std::size_t done = 0; done < line.size();) {
    ssize_t w = ::write(reply_fd, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return outcome ? 0 : 1;
}

int RunInstallUpdateMode(const std::string& source) {
  InstallerDeps deps;
  deps.service_host = std::string(broker::kServiceHost);
  deps.fetch_manifest = [host = deps.service_host](const base::Context& ctx) {
    net::HttpClientFactory physical = [](std::chrono::milliseconds timeout) {
      return net::NewPhysicalHTTPClient(timeout);
    };
    return FetchUpdateManifest(ctx, physical, host);
  };
  deps.run_dpkg = [](const base::Context&, const std::string& package) {
    return RunStagedDpkg(package);
  };
  deps.check_dependencies = [](const base::Context& ctx, const std::string& package) {
    return CheckPackageDependencies(ctx, package);
  };
  return RunRootUpdate(source, deps);
}

}  // namespace lumitrove::updates
