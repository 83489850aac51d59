#pragma once

// Whether the installed system already has what a new package version declares it depends on.
// The installer asks before dpkg runs: dpkg -i of a version whose dependencies are missing
// unpacks it (the old version's scripts have run by then) and leaves it unconfigured.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::updates {

// Debian's ordering of version texts ([epoch:]upstream[-revision]): negative, zero or positive
// as a sorts before, with or after b.
int CompareDebianVersions(std::string_view a, std::string_view b);

// One installed package as the package database lists it.
struct InstalledPackage {
  std::string name;
  std::string version;
  // Its Provides field: names with an optional "(= version)".
  std::string provides;
};

// The clauses of a Depends (or Pre-Depends) text that no installed package satisfies, each as
// written (alternatives and version included). Architecture qualifiers (":any") are read as
// the bare name; a clause that cannot be parsed counts as unmet.
std::vector<std::string> UnmetDependencies(std::string_view depends,
                                           const std::vector<InstalledPackage>& installed);

// The installed packages in the lines of
//   dpkg-query -W -f '${db:Status-Abbrev}\t${Package}\t${Version}\t${Provides}\n'
// (only those whose state is "installed"; unpacked or half-configured ones satisfy nothing).
std::vector<InstalledPackage> ParseInstalledPackages(std::string_view listing);

struct DependencyTools {
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::string dpkg_query = "/usr/bin/dpkg-query";
};

// installer_failed with the list of what to install first when the package's Pre-Depends or
// Depends are not all installed; installer_failed "Не удалось проверить пакет установки" when
// either tool fails its installed-executable check or cannot answer. Each tool runs under a
// deadline of its own within ctx, its output bounded.
base::Status CheckPackageDependencies(const base::Context& ctx, const std::string& package,
                                      const DependencyTools& tools = {});

}  // namespace lumitrove::updates
