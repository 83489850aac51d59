#pragma once

// The input and output of application updates: the installed version and the package checks
// and installation through the broker's update channel, the feed and the package through the
// application's own HTTPS client.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/update/app_update_info.h"
#include "app/core/update/https_client.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::app {

// Shown when the package cannot be fetched for any reason but one the server named.
inline constexpr char kDownloadFailedText[] = "Не удалось скачать deb-пакет. Повторите попытку";
// The largest package the download accepts when the feed gives no size; the broker refuses to
// check anything bigger than 300 MiB anyway.
inline constexpr int64_t kMaxPackageBytes = int64_t{512} << 20;

class AppUpdateService {
 public:
  struct Options {
    HttpsClientFactory https_clients = [] { return NewCurlHttpsClient(); };
    std::string feed_url = {};  // empty: checks are not possible
    bool ui_test_mode = false;
  };

  // The product's service: the feed on the service host, the real HTTPS client, and the test
  // mode from the environment.
  static std::unique_ptr<AppUpdateService> Create(ui::BinaryMessenger& messenger);
  AppUpdateService(ui::BinaryMessenger& messenger, Options options);
  virtual ~AppUpdateService() = default;

  ui::Future<AppVersion> CurrentVersion();
  // The feed's version when it is newer than the installed one.
  ui::Future<std::optional<AppUpdateInfo>> CheckForUpdate();
  // Downloads the package into the broker's package directory and checks its SHA-256 there;
  // gives the file's path. `on_progress` hears the share received so far, when the total is
  // known, and 1.0 at the end.
  ui::Future<std::string> DownloadUpdate(AppUpdateInfo info,
                                         std::function<void(double)> on_progress);
  // Whether the file still has the update's SHA-256; false on any failure.
  ui::Future<bool> VerifyDownloadedUpdate(AppUpdateInfo info, std::string path);
  ui::Future<void> InstallUpdate(std::string path);
  // The stored text, "" when there is none or it cannot be read.
  ui::Future<std::string> ReadUpdatePreferences();
  ui::Future<void> WriteUpdatePreferences(std::string text);
  bool CanCheckOnThisPlatform() const {
    return !options_.ui_test_mode && !options_.feed_url.empty();
  }

 private:
  ui::Future<Json> FetchManifest();
  ui::Future<std::string> PackageDirectory();
  ui::Future<std::string> Sha256Of(std::string path);

  ui::MethodChannel channel_;
  Options options_;
};

}  // namespace lumitrove::app
