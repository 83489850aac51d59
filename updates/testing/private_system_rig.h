#pragma once

// Test-only: a private mount namespace made into an installed system of the rig's own, so that
// programs run there with their built-in paths (dpkg and its database, the installed broker,
// /etc) and the host's files are never touched.

#include <fstream>
#include <sstream>
#include <string>

namespace lumitrove::updates::testing {

// Shell commands, for a shell already inside a private mount namespace, that mount a tmpfs on
// `layers` (an empty directory) and lay overlays over /etc, /usr/bin, /usr/lib and /var whose
// upper layers live on it, then a tmpfs of its own on /run. Whatever the programs run there
// install, record or create vanishes with the namespace. Fails at the first command that fails.
inline std::string PrivateSystemScript(const std::string& layers) {
  return "set -e\nlayers=" + layers + R"sh(
mount -t tmpfs -o mode=0755 tmpfs $layers
for d in etc usr/bin usr/lib var; do
  l=$layers/$(echo $d | tr / -)
  mkdir -m 0755 $l $l/up $l/work
  mount -t overlay overlay -o lowerdir=/$d,upperdir=$l/up,workdir=$l/work /$d
done
mount -t tmpfs -o mode=0755 tmpfs /run
)sh";
}

// Whether this kernel has the overlay file system the private system is made of.
inline bool HasOverlayFileSystem() {
  std::ifstream in("/proc/filesystems");
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("\toverlay\n") != std::string::npos;
}

}  // namespace lumitrove::updates::testing
