#pragma once

// The platform this build of the application runs on, fixed when it is built.

#include <string>
#include <string_view>

namespace lumitrove::app {

// The platform's name inside Russian messages.
constexpr std::string_view LumitrovePlatformLabel() { return "Linux"; }
// The `platform` of an activation request.
constexpr std::string_view LumitrovePlatformId() { return "linux"; }
// The file extension of an update package.
constexpr std::string_view LumitrovePackageExtension() { return "deb"; }
// The subscription client sends its HTTPS calls through the native side.
constexpr bool HasLumitroveNativeHost() { return true; }
// The update manifest on the service host.
std::string LumitroveUpdateFeedUrl();

}  // namespace lumitrove::app
