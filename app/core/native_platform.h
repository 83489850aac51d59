#pragma once

// The platform this build of the application runs on, fixed when it is built.

#include <string>
#include <string_view>

namespace lumitrove::app {

// The platform's name inside Russian messages.
constexpr std::string_view lumitrovePlatformLabel() { return "Linux"; }
// The `platform` of an activation request.
constexpr std::string_view lumitrovePlatformId() { return "linux"; }
// The file extension of an update package.
constexpr std::string_view lumitrovePackageExtension() { return "deb"; }
// The subscription client sends its HTTPS calls through the native side.
constexpr bool hasLumitroveNativeHost() { return true; }
// The update manifest on the service host.
std::string lumitroveUpdateFeedUrl();

}  // namespace lumitrove::app
