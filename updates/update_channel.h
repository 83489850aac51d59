#pragma once

// The channel lumitrove/update: the current version, the package directory, package digests,
// the application's update preferences and the checked install through pkexec.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "broker/args.h"
#include "broker/dispatch.h"
#include "broker/secure_store.h"
#include "rpc/records.h"

namespace lumitrove::updates {

inline constexpr char kInstalledBroker[] = "/usr/lib/lumitrove/LumitroveBroker";
inline constexpr char kSystemPkexec[] = "/usr/bin/pkexec";

struct UpdateChannelDeps {
  broker::SecureStore* store = nullptr;
  std::string package_dir;  // "updates" in the broker's data directory
  std::string service_host;
  broker::PhysicalRequest physical_request;
  // Runs the root installer on the checked package; its error records are the method's.
  std::function<base::Status(const base::Context&, const std::string& package)>
      run_privileged_install;
};

// Answers one method of lumitrove/update.
base::Result<rpc::RawJson> HandleUpdate(const base::Context& ctx, const std::string& method,
                                        std::string_view raw_args, const UpdateChannelDeps& deps);

// The installer's own error record from its reply line (what pkexec passed on of its standard
// output), when it is one of the records the broker passes on to the application.
std::optional<rpc::Error> InstallerReplyRecord(const std::string& output);

struct PrivilegedInstallOptions {
  std::string pkexec = kSystemPkexec;
  std::string broker = kInstalledBroker;
};

// pkexec <broker> --install-update --source <package>, both executables checked first; the
// installer's reply line gives the failure. Until the installer ends, a pipe on its standard
// input stays open: closing it (the request's context ended) cancels the installer.
base::Status RunPrivilegedInstall(const base::Context& ctx, const std::string& package,
                                  const PrivilegedInstallOptions& options = {});

}  // namespace lumitrove::updates
