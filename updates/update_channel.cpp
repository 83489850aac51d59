#include "updates/update_channel.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "base/child_process.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "broker/messages.h"
#include "common/installed_executable.h"
#include "rpc/helper_protocol.h"
#include "rpc/json.h"
#include "rpc/records.h"
#include "rpc/wire_names.h"
#include "updates/package_digest.h"
#include "updates/update_manifest.h"

namespace lumitrove::updates {

using base::Error;
using base::Result;
using base::UniqueFd;

namespace {

constexpr std::size_t kMaxPreferencesBytes = 131'072;
constexpr std::size_t kMaxReplyBytes = 16'384;
constexpr auto kAbandonGrace = std::chrono::seconds(3);

Error StorageFailed() { return Error::User("storage_failed", broker::messages::kStorageFailed); }

// The package path as the application names it: one name directly inside the package
// directory, the name itself no symbolic link. The directories are compared once resolved on
// both sides, so a home reached through a link (/home -> /data/home) holds packages like any
// other; the resolved path is what is opened and installed.
Result<std::string> UpdatePath(const std::string& path, const std::string& package_dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (path.empty() || ec) return UpdateFileInvalid(broker::messages::kUpdateFileInvalid);
  std::string clean = common::CleanPath(absolute.string());
  std::string::size_type slash = clean.rfind('/');
  std::string parent = slash == 0 ? "/" : clean.substr(0, slash);
  std::string name = clean.substr(slash + 1);
  std::string lower = base::AsciiLower(name);
  if (lower.starts_with("..") || !lower.starts_with("lumitrove-") || !lower.ends_with(".deb")) {
    return UpdateFileInvalid(broker::messages::kUpdateFileInvalid);
  }
  char real_dir[PATH_MAX];
  char real_parent[PATH_MAX];
  if (::realpath(package_dir.c_str(), real_dir) == nullptr ||
      ::realpath(parent.c_str(), real_parent) == nullptr) {
    // A package directory that is not there holds no package: the open that follows says so.
    if (errno == ENOENT && parent == common::CleanPath(package_dir)) return clean;
    return UpdateFileInvalid(broker::messages::kUpdateFileInvalid);
  }
  if (std::string_view(real_dir) != real_parent) {
    return UpdateFileInvalid(broker::messages::kUpdateFileInvalid);
  }
  std::string resolved = std::string(real_parent) + "/" + name;
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) == 0 ? S_ISLNK(st.st_mode) : errno != ENOENT) {
    // A file that is not there is reported by the open that follows.
    return UpdateFileInvalid(broker::messages::kUpdatePathInvalid);
  }
  return resolved;
}

struct PathArgs {
  rpc::RawJson path;
};
void ReadJson(rpc::ObjectReader& r, PathArgs& a) { r.Optional("path", a.path); }

// The text of args's "path"; anything but a text reads as the empty path.
Result<std::string> PathArg(std::string_view raw_args) {
  auto args = broker::ArgsMap(raw_args);
  if (!args) return args.error();
  auto read = rpc::Decode<PathArgs>(args->text);
  return read ? broker::TextOrEmpty(read->path) : std::string();
}

struct CurrentVersion {
  std::string_view version_name;
  int64_t version_code = 0;
};
void WriteJson(rpc::ObjectWriter& o, const CurrentVersion& v) {
  o.Field("versionName", v.version_name).Field("versionCode", v.version_code);
}

UniqueFd OpenNoFollow(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

Result<rpc::RawJson> Sha256File(const base::Context& ctx, std::string_view raw_args,
                                const UpdateChannelDeps& deps) {
  auto arg = PathArg(raw_args);
  if (!arg) return arg.error();
  auto path = UpdatePath(*arg, deps.package_dir);
  if (!path) return path.error();
  UniqueFd file = OpenNoFollow(*path);
  if (!file) return Error::User("update_file_missing", broker::messages::kUpdateFileMissing);
  // A named pipe would hash whatever a writer feeds it (nothing: the digest of empty input), a
  // device without end; only a regular file has the content the digest is asked for.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return UpdateFileInvalid(broker::messages::kUpdateFileUncheckable);
  }
  auto limit = static_cast<uint64_t>(kMaxUpdatePackageBytes);
  auto digest = HashBounded(ctx, file.get(), limit + 1);
  if (!digest || digest->bytes > limit) {
    return UpdateFileInvalid(broker::messages::kUpdateFileUncheckable);
  }
  return broker::JsonReply(digest->sha256);
}

Result<rpc::RawJson> InstallUpdate(const base::Context& ctx, std::string_view raw_args,
                                   const UpdateChannelDeps& deps) {
  auto arg = PathArg(raw_args);
  if (!arg) return arg.error();
  auto path = UpdatePath(*arg, deps.package_dir);
  if (!path) return path.error();
  auto fetched = deps.physical_request(ctx, rpc::kUpdateFetchChannel, rpc::kFetchManifestMethod,
                                       broker::NullReply());
  if (!fetched) return fetched.error();
  auto reply = rpc::Decode<rpc::helper::ServiceReply>(fetched->text);
  std::string text = reply ? broker::TextOrEmpty(reply->body) : std::string();
  auto manifest = ParseUpdateManifest(text, deps.service_host);
  if (!manifest) return manifest.error();
  if (base::AsciiLower(path->substr(path->rfind('/') + 1)) != ExpectedPackageName(*manifest)) {
    return UpdateFileInvalid(broker::messages::kUpdateFileWrongVersion);
  }
  UniqueFd file = OpenNoFollow(*path);
  if (!file) return UpdateFileInvalid(broker::messages::kUpdateFileUnopenable);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != manifest->size_bytes) {
    return UpdateFileInvalid(broker::messages::kUpdateFileWrongSize);
  }
  auto size = static_cast<uint64_t>(manifest->size_bytes);
  auto digest = HashBounded(ctx, file.get(), size + 1);
  if (!digest || digest->bytes != size || digest->sha256 != base::AsciiLower(manifest->sha256)) {
    return UpdateFileInvalid(broker::messages::kUpdateIntegrityFailed);
  }
  // The file stays open until the installer has ended.
  auto installed = deps.run_privileged_install(ctx, *path);
  if (!installed) return installed.error();
  return broker::NullReply();
}

Result<rpc::RawJson> PackageDir(const UpdateChannelDeps& deps) {
  std::error_code ec;
  if (!std::filesystem::is_directory(deps.package_dir, ec)) {
    // The data directory above may not be there yet: the state may still be opening.
    if (!broker::MakePrivateDirectories(deps.package_dir) ||
        ::chmod(deps.package_dir.c_str(), 0700) != 0) {
      return StorageFailed();
    }
  }
  return broker::JsonReply(deps.package_dir);
}

Result<rpc::RawJson> ReadPreferences(const base::Context& ctx, const UpdateChannelDeps& deps) {
  std::string text;
  if (!deps.store->Read(ctx, [&](const broker::UserState& s) { text = s.update_preferences; })) {
    return StorageFailed();
  }
  return broker::JsonReply(text);
}

Result<rpc::RawJson> WritePreferences(const base::Context& ctx, std::string_view raw_args,
                                      const UpdateChannelDeps& deps) {
  auto text = broker::ArgString(raw_args);
  if (!text) return text.error();
  if (text->size() > kMaxPreferencesBytes) {
    return Error::User("invalid_request", broker::messages::kUpdatePreferencesTooLarge);
  }
  auto stored = deps.store->Change(ctx, [&](broker::UserState& s) {
    s.update_preferences = *text;
    return base::Ok();
  });
  if (!stored) return StorageFailed();
  return broker::NullReply();
}

}  // namespace

std::optional<rpc::Error> InstallerReplyRecord(const std::string& output) {
  if (output.size() > kMaxReplyBytes) return std::nullopt;
  std::string_view line = output;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto reply = rpc::Decode<rpc::Response>(line);
  if (!reply || !reply->error) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kPassed = {
      "installer_failed",    "installer_cancelled",     "network_unavailable",
      "update_file_invalid", "update_manifest_invalid", "update_manifest_unavailable"};
  if (std::find(kPassed.begin(), kPassed.end(), reply->error->code) == kPassed.end()) {
    return std::nullopt;
  }
  return reply->error;
}

Result<rpc::RawJson> HandleUpdate(const base::Context& ctx, const std::string& method,
                                  std::string_view raw_args, const UpdateChannelDeps& deps) {
  if (method == "currentVersion") {
    return broker::JsonReply(CurrentVersion{kCurrentVersionName, kCurrentVersionCode});
  }
  if (method == "updateCacheDir") return PackageDir(deps);
  if (method == "sha256File") return Sha256File(ctx, raw_args, deps);
  if (method == "installUpdate") return InstallUpdate(ctx, raw_args, deps);
  if (method == "readUpdatePreferences") return ReadPreferences(ctx, deps);
  if (method == "writeUpdatePreferences") return WritePreferences(ctx, raw_args, deps);
  return Error::User("unsupported", broker::messages::kUpdateUnsupported);
}

base::Status RunPrivilegedInstall(const base::Context& ctx, const std::string& package,
                                  const PrivilegedInstallOptions& options) {
  if (!common::VerifyInstalledExecutable(options.pkexec) ||
      !common::VerifyInstalledExecutable(options.broker)) {
    return Error::User("installer_cancelled", broker::messages::kInstallUnavailable);
  }
  std::string output;
  base::ChildOptions launch;
  launch.argv = {options.pkexec, options.broker, "--install-update", "--source", package};
  // The installer takes any byte or the end of this input as a cancellation.
  launch.hold_input = true;
  // Anything past the limit already disqualifies the reply, so one byte beyond it is kept.
  launch.out = base::KeepFirst(&output, kMaxReplyBytes + 1);
  // pkexec runs as root: it cannot be killed from here.
  launch.killable = false;
  auto child = base::ChildProcess::Start(std::move(launch));
  if (!child) return Error::User("installer_failed", broker::messages::kInstallStartFailed);
  auto exit = child->Wait(ctx);
  if (!exit && ctx.Done()) {
    // The installer stops at its next cancellation test, or finishes dpkg; either way the next
    // version check tells.
    child->CloseInput();
    // Ended or not, the answer is the same; one still running is reaped whenever it ends.
    static_cast<void>(child->Wait(base::Context::Background().WithTimeout(kAbandonGrace)));
    return Error::User("installer_failed", broker::messages::kInstallWaitAbandoned);
  }
  if (exit && exit->Exited()) {
    int code = exit->ExitCode();
    if (code == 0) return base::Ok();
    if (code == 126 || code == 127)
      return Error::User("installer_cancelled", broker::messages::kInstallCancelled);
  }
  if (auto record = InstallerReplyRecord(output)) return record->ToBase();
  return Error::User("installer_failed", broker::messages::kInstallFailed);
}

}  // namespace lumitrove::updates
