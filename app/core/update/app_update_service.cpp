/*
 * Carries an application update from the feed to the installer, as coroutines that share one
 * channel to the broker. CheckForUpdate asks the broker for the installed version, fetches the
 * JSON feed over HTTPS and compares the two; DownloadUpdate streams the package into the broker's
 * directory and compares its digest. VerifyDownloadedUpdate and InstallUpdate are separate calls
 * that take a package path, and neither calls the other, so their order is the caller's to keep.
 * Each HTTPS transfer gets its own client, and its handlers write into locals of the waiting
 * coroutine.
 */
#include "app/core/update/app_update_service.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/gateways/channel_value_readers.h"
#include "app/core/gateways/native_platform.h"
#include "app/core/gateways/ui_test_mode.h"
#include "base/text.h"
#include "rpc/wire_names.h"
#include "ui/async/invoke_method.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 12s;
// Counted from the start of the transfer, so connecting uses up part of it: 10 s to connect leaves
// 8 s for the headers.
constexpr auto kManifestHeadTimeout = 18s;
constexpr auto kManifestBodyTimeout = 20s;
constexpr auto kPackageHeadTimeout = 25s;
// A package whose body brings nothing for this long has stalled; without it a silent server
// would hold the download forever.
constexpr auto kPackageStallTimeout = 60s;
constexpr auto kChecksumTimeout = 30s;
constexpr auto kPreferencesTimeout = 5s;
// The broker refuses larger feeds too, so a bigger one could never be installed.
constexpr size_t kMaxManifestBytes = 65536;

// The arguments of the methods that take a package's path.
ui::Value PathArguments(std::string path) { return ui::ValueMap{{"path", std::move(path)}}; }

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// A SHA-256 is 32 bytes, so its hexadecimal form has exactly 64 digits. Either case passes, since
// the comparisons lower both sides.
bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!g_ascii_isxdigit(c)) return false;
  }
  return true;
}

// The package file, made fresh in the package directory and never through a link: an old file
// of that name (or a link someone put there) is removed first and the new one made exclusively.
class PackageFile {
 public:
  PackageFile() = default;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  // Closing leaves the file in place; it takes Remove to delete it.
  ~PackageFile() {
    Close();
    if (dir_ >= 0) close(dir_);
  }

  // Call once per object. The directory stays open so that the removal here, the creation and the
  // later Remove all act on the same directory, even if its path comes to lead elsewhere.
  bool Create(const std::string& directory, const std::string& name) {
    dir_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_ < 0) return false;
    name_ = name;
    // ENOENT means there was no old file, which is as good as having removed it.
    if (unlinkat(dir_, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    // O_EXCL makes this fail if something of that name appeared since the removal.
    fd_ = openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }

  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      // One call may take only part of the bytes: if 10000 of 16384 go, the loop comes back for
      // the other 6384. An interrupted call is repeated, and an empty chunk succeeds without a
      // call.
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    // The reset lets Close run again, as the destructor does, without closing a descriptor number
    // that was reused meanwhile.
    fd_ = -1;
  }

  // Takes away what was written.
  void Remove() {
    Close();
    if (dir_ >= 0 && !name_.empty()) unlinkat(dir_, name_.c_str(), 0);
  }

 private:
  int dir_ = -1;
  int fd_ = -1;
  std::string name_;
};

}  // namespace

std::unique_ptr<AppUpdateService> AppUpdateService::Create(ui::BinaryMessenger& messenger) {
  return std::make_unique<AppUpdateService>(
      messenger, Options{.feed_url = LumitroveUpdateFeedUrl(), .ui_test_mode = IsUiTestMode()});
}

AppUpdateService::AppUpdateService(ui::BinaryMessenger& messenger, Options options)
    : channel_(messenger, rpc::kUpdateChannel), options_(std::move(options)) {}

ui::Future<AppVersion> AppUpdateService::CurrentVersion() {
  ui::Value reply;
  bool no_handler = false;
  try {
    ui::Future<ui::Value> call = ui::InvokeMethod(channel_, "currentVersion", ui::Value());
    reply = co_await std::move(call);
  } catch (const ui::MissingPluginError&) {
    no_handler = true;
  }
  if (no_handler) throw AppUpdateException("Проверка версии недоступна на устройстве");
  if (!reply.AsMap()) {
    throw AppUpdateException(std::string(LumitrovePlatformLabel()) +
                             " не вернул версию приложения");
  }
  // A reply without a version code counts as version 1, so a feed offering 2 or more looks newer.
  co_return AppVersion{.version_name = MemberText(reply, "versionName").value_or(""),
                       .version_code = ValueInt(reply.Find("versionCode")).value_or(1)};
}

ui::Future<Json> AppUpdateService::FetchManifest() {
  std::string body;
  bool too_large = false;
  // Refusing a status outside 2xx stops the transfer before the body. The client does not treat
  // that as an error: the outcome still arrives with its status, which the check after the wait
  // turns into a message.
  HttpsHandlers handlers{.on_head = [](const HttpsHead& head) { return IsSuccess(head.status); },
                         .on_body =
                             [&](std::string_view chunk) {
                               // Checked before appending, so the body stays within the limit:
                               // with 65000 bytes held, a chunk of 1000 would make 66000 and is
                               // refused whole.
                               if (body.size() + chunk.size() > kMaxManifestBytes) {
                                 too_large = true;
                                 return false;
                               }
                               body.append(chunk);
                               return true;
                             }};
  // Declared after what its handlers touch, so it goes first when the frame is dropped.
  std::unique_ptr<HttpsClient> client = options_.https_clients();
  ui::Future<HttpsOutcome> transfer = client->Fetch({.url = options_.feed_url,
                                                     .connect_timeout = kConnectTimeout,
                                                     .head_timeout = kManifestHeadTimeout,
                                                     .body_timeout = kManifestBodyTimeout,
                                                     .stall_timeout = std::nullopt,
                                                     .follow_redirects = true},
                                                    handlers);
  const HttpsOutcome outcome = co_await std::move(transfer);
  client.reset();
  if (!IsSuccess(outcome.head.status)) {
    throw AppUpdateException("Сервер обновлений вернул " + std::to_string(outcome.head.status));
  }
  // A stopped body ends without an exception, so without this flag a cut-off manifest would go on
  // to the parser.
  if (too_large) throw AppUpdateException("Манифест обновления не читается");
  co_return ParseUpdateManifest(body);
}

ui::Future<std::optional<AppUpdateInfo>> AppUpdateService::CheckForUpdate() {
  // An unreadable installed version throws here, before the feed is asked for.
  const AppVersion installed = co_await CurrentVersion();
  const Json manifest = co_await FetchManifest();
  AppUpdateInfo info = AppUpdateInfo::FromManifest(manifest);
  // An equal version is no update: with 41 installed, a feed at 42 is returned and a feed at 41
  // gives nothing.
  if (info.version_code > installed.version_code) co_return info;
  co_return std::nullopt;
}

ui::Future<std::string> AppUpdateService::PackageDirectory() {
  ui::Future<ui::Value> call = ui::InvokeMethod(channel_, "updateCacheDir", ui::Value());
  const ui::Value reply = co_await std::move(call);
  // Without the broker's own directory there is nowhere safe to write: a shared directory
  // would let another user put a link where the package goes.
  const std::string* directory = reply.AsString();
  // The path must be absolute, or it would depend on the working directory. A directory that
  // already exists counts as made.
  if (!directory || directory->empty() || directory->front() != '/' ||
      g_mkdir_with_parents(directory->c_str(), 0700) != 0) {
    throw AppUpdateException(kDownloadFailedText);
  }
  co_return *directory;
}

ui::Future<std::string> AppUpdateService::Sha256Of(std::string path) {
  ui::Future<ui::Value> call =
      ui::InvokeMethod(channel_, "sha256File", PathArguments(std::move(path)));
  const ui::Value reply = co_await std::move(call);
  const std::string* digest = reply.AsString();
  // A reply that is not text becomes "", which cannot match a non-empty digest.
  co_return digest ? *digest : std::string();
}

ui::Future<std::string> AppUpdateService::DownloadUpdate(AppUpdateInfo info,
                                                         std::function<void(double)> on_progress) {
  const std::string directory = co_await PackageDirectory();
  const std::string name = "lumitrove-" + std::to_string(info.version_code) + "." +
                           std::string(LumitrovePackageExtension());
  const std::string path = directory + "/" + name;

  // A wrong or hostile address must not fill the disk: the feed's size when it gives one,
  // else a fixed ceiling.
  int64_t limit = kMaxPackageBytes;
  // The feed can lower the ceiling but not raise it: 80 MiB gives 83886080 bytes, while 0, a
  // negative size or 600 MiB leaves 512 MiB.
  if (info.size_bytes && *info.size_bytes > 0 && *info.size_bytes < limit) limit = *info.size_bytes;
  PackageFile file;
  std::optional<int64_t> total;
  int64_t received = 0;
  bool over_limit = false;
  bool cannot_write = false;
  HttpsHandlers handlers{
      .on_head =
          [&](const HttpsHead& head) {
            if (!IsSuccess(head.status)) return false;
            // An announced length above the limit ends the download before the old file is
            // replaced.
            if (head.content_length && *head.content_length > limit) {
              over_limit = true;
              return false;
            }
            // The total for progress is the server's length if at least 1, else the feed's size:
            // 25 MiB of 100 MiB reports 0.25. With neither, on_progress hears nothing until the
            // end.
            total = head.content_length && *head.content_length >= 1 ? head.content_length
                                                                     : info.size_bytes;
            if (!file.Create(directory, name)) {
              cannot_write = true;
              return false;
            }
            return true;
          },
      .on_body =
          [&](std::string_view chunk) {
            // Needed besides the check of the head, because a server may announce no length.
            // Reaching the limit exactly is allowed.
            if (received + static_cast<int64_t>(chunk.size()) > limit) {
              over_limit = true;
              return false;
            }
            if (!file.Write(chunk)) {
              cannot_write = true;
              return false;
            }
            received += static_cast<int64_t>(chunk.size());
            if (total && *total > 0 && on_progress) {
              on_progress(static_cast<double>(received) / static_cast<double>(*total));
            }
            return true;
          }};
  std::unique_ptr<HttpsClient> client = options_.https_clients();
  ui::Future<HttpsOutcome> transfer = client->Fetch({.url = info.package_url,
                                                     .connect_timeout = kConnectTimeout,
                                                     .head_timeout = kPackageHeadTimeout,
                                                     .body_timeout = std::nullopt,
                                                     .stall_timeout = kPackageStallTimeout,
                                                     .follow_redirects = true},
                                                    handlers);
  const HttpsOutcome outcome = co_await std::move(transfer);
  client.reset();
  // Closed before its path goes to the broker for hashing.
  file.Close();
  // This flag and the next are set under a 2xx status, so the status check further down would not
  // catch these cases.
  if (over_limit) {
    file.Remove();
    throw AppUpdateException(kDownloadFailedText);
  }
  if (cannot_write) throw AppUpdateException(kDownloadFailedText);
  if (!IsSuccess(outcome.head.status)) {
    throw AppUpdateException("Сервер вернул " + std::to_string(outcome.head.status));
  }
  if (received == 0) throw AppUpdateException("Установщик скачался пустым файлом");
  // An update without a digest skips this step, whereas VerifyDownloadedUpdate answers false for
  // it.
  if (info.sha256 && !info.sha256->empty()) {
    const std::string digest = co_await Sha256Of(path);
    if (base::AsciiLower(digest) != base::AsciiLower(*info.sha256)) {
      throw AppUpdateException("Контрольная сумма установщика не совпала");
    }
  }
  // Sent after the digest check, and even when the total was unknown.
  if (on_progress) on_progress(1.0);
  co_return path;
}

ui::Future<bool> AppUpdateService::VerifyDownloadedUpdate(AppUpdateInfo info, std::string path) {
  // Without a well-formed digest the answer is false and the broker is not asked.
  if (!info.sha256 || !IsHexDigest(*info.sha256)) co_return false;
  std::string digest;
  try {
    ui::Future<std::string> hashing = ui::Timeout(Sha256Of(std::move(path)), kChecksumTimeout);
    digest = co_await std::move(hashing);
  } catch (const std::exception&) {
    // A timeout or channel error ends as an empty digest, which the return below counts as not
    // verified.
    digest.clear();
  }
  co_return !digest.empty() && base::AsciiLower(digest) == base::AsciiLower(*info.sha256);
}

ui::Future<void> AppUpdateService::InstallUpdate(std::string path) {
  ui::Future<ui::Value> call =
      ui::InvokeMethod(channel_, "installUpdate", PathArguments(std::move(path)));
  // The reply is dropped, but a failure reaches the caller.
  co_await std::move(call);
}

ui::Future<std::string> AppUpdateService::ReadUpdatePreferences() {
  std::string text;
  try {
    ui::Future<ui::Value> call = ui::Timeout(
        ui::InvokeMethod(channel_, "readUpdatePreferences", ui::Value()), kPreferencesTimeout);
    const ui::Value reply = co_await std::move(call);
    // A reply of another type leaves the text empty, just like nothing stored.
    if (const std::string* stored = reply.AsString()) text = *stored;
  } catch (const std::exception&) {
    text.clear();
  }
  co_return text;
}

ui::Future<void> AppUpdateService::WriteUpdatePreferences(std::string text) {
  // Unlike the read, a failure or the passing of the time limit is thrown to the caller.
  ui::Future<ui::Value> call =
      ui::Timeout(ui::InvokeMethod(channel_, "writeUpdatePreferences", ui::Value(std::move(text))),
                  kPreferencesTimeout);
  co_await std::move(call);
}

}  // namespace lumitrove::app
