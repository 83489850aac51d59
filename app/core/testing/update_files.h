#pragma once

// What the update tests serve and how they stand in for the broker's file checks: the feed's
// and the package's addresses, a small package, and the broker's "sha256File" over the real
// file.

#include <optional>
#include <string>
#include <string_view>

#include "ui/engine/method_channel.h"
#include "ui/engine/value.h"

namespace lumitrove::app::testing {

inline constexpr char kUpdateFeedUrl[] = "https://service.lumitrove.test/update/linux.json";
inline constexpr char kUpdatePackageUrl[] =
    "https://service.lumitrove.test/downloads/lumitrove-63.deb";
inline constexpr char kUpdatePackage[] = "0123456789abcdefghij";

// The lower-case hex SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);

// A file's contents; nullopt when it cannot be read.
std::optional<std::string> FileContents(const std::string& path);

// Answers "sha256File" {"path"} as the broker does: the file's digest, or update_file_missing.
void AnswerSha256File(const ui::Value& args, ui::MethodResponder responder);

}  // namespace lumitrove::app::testing
