#pragma once

// The root installer: the installed broker run as root through pkexec with one package path.
// It trusts nothing from the user's side but that path and the uid pkexec names: it fetches the
// manifest itself, checks the user's file, installs only a verified root-only copy and answers
// with one reply line.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::updates {

inline constexpr char kRootStagingDir[] = "/var/lib/lumitrove/update-staging";
inline constexpr char kSystemDpkg[] = "/usr/bin/dpkg";
inline constexpr char kSystemDpkgDeb[] = "/usr/bin/dpkg-deb";
// The name the product's own package declares; a package of any other name is never installed,
// whatever digest the feed gives for it.
inline constexpr char kProductPackage[] = "lumitrove";

struct InstallerDeps {
  // The manifest text, fetched as root over the physical network.
  std::function<base::Result<std::string>(const base::Context&)> fetch_manifest;
  std::string service_host;
  // Installs the verified copy; runs to its own end whatever happens to the context.
  std::function<base::Status(const base::Context&, const std::string& package)> run_dpkg;
  // Refuses a copy whose declared dependencies the system lacks (CheckPackageDependencies);
  // without one every copy passes.
  std::function<base::Status(const base::Context&, const std::string& package)> check_dependencies =
      [](const base::Context&, const std::string&) { return base::Ok(); };
  std::string staging_dir = kRootStagingDir;
  std::function<uid_t()> euid;
};

// Makes `path` the root-only staging directory (mode 0700, owned by root) below a chain of
// root-owned ancestors that others cannot write unless sticky. Ancestors are never created and
// an unsafe existing directory is never repaired. Failures are internal texts.
base::Status EnsureRootStaging(const std::string& path);

// Copies from `in` to `out` in 64 KiB chunks until the end of `in` or until more than `limit`
// bytes were copied, testing `ctx` before every read. The number of bytes written.
base::Result<uint64_t> CopyUpdateBounded(const base::Context& ctx, int in, int out, uint64_t limit);

// Every check and the staged install for the user `uid`; errors are the installer's records
// (or internal failures, which the reply turns into installer_failed).
base::Status InstallRootUpdate(const base::Context& ctx, const std::string& source, uid_t uid,
                               const InstallerDeps& deps);

// Refuses (update_file_invalid) a package whose control data, as `dpkg_deb` --field reads it,
// does not name the product's package; an archive it cannot read is refused the same way. An
// install cancelled meanwhile ends as cancelled.
base::Status CheckProductPackage(const base::Context& ctx, const std::string& package,
                                 const std::string& dpkg_deb = kSystemDpkgDeb);

struct DpkgOptions {
  std::string dpkg = kSystemDpkg;
  // How long the installer waits for dpkg before it reports the install as unfinished. dpkg
  // itself is never stopped: the upgrade's scripts restart the helper, which may take its own
  // stop time, and a dpkg killed half-way would leave the package broken.
  std::chrono::milliseconds deadline{600'000};
};

// dpkg -i -- <package> after the installed-executable check, in its own process group, output
// discarded. dpkg is never signalled: at the deadline the wait ends and dpkg runs on.
base::Status RunStagedDpkg(const std::string& package, const DpkgOptions& options = {});

// The --install-update mode: checks PKEXEC_UID and the effective uid (exit 2, no reply), installs
// under a context that SIGINT, SIGTERM, 120 seconds or any input on `cancel_fd` ends, writes the
// reply line to `reply_fd` and returns 0 or 1.
int RunRootUpdate(const std::string& source, const InstallerDeps& deps, int cancel_fd = 0,
                  int reply_fd = 1);

// RunRootUpdate with the system's parts: the manifest over the physical network from the
// configured service host, and the system dpkg.
int RunInstallUpdateMode(const std::string& source);

}  // namespace lumitrove::updates
