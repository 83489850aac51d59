#pragma once

#include <string>

namespace lumitrove::app {

// The fontconfig file, relative to the application's asset directory, that maps the
// interface's own family names onto installed fonts.
inline constexpr char kFontMappingAsset[] = "assets/fonts/lumitrove-fonts.conf";

// Adds the mapping to the process's current fontconfig configuration. Call it before the first
// text is laid out; returns false when the file is missing or does not parse.
bool LoadFontMapping(const std::string& asset_dir);

}  // namespace lumitrove::app
