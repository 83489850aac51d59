#pragma once

// Checks that an executable which root is about to trust (run, or compare a peer against) is
// a file that only root could have put in place. Shared by the helper and the broker, so it
// depends on nothing but base.

#include <string>
#include <string_view>

#include "base/result.h"

namespace lumitrove::common {

// The lexically cleaned form of a path: no "." elements, ".." resolved against what precedes
// it, no doubled or trailing "/". An empty path cleans to ".".
std::string CleanPath(std::string_view path);

// The path names, without following a symbolic link, a regular file owned by root and
// writable neither by its group nor by others.
base::Status VerifyPinnedHelper(const std::string& path);

// VerifyPinnedHelper, for an absolute, already clean path, and every directory from the
// file's parent up to "/" is a real directory owned by root and not writable by group or
// others (unless sticky). The failures are internal texts; callers show their own record.
base::Status VerifyInstalledExecutable(const std::string& path);

}  // namespace lumitrove::common
