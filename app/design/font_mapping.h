#pragma once

#include <string>

namespace lumitrove::app {

// The fontconfig file, relative to the application's asset directory, that maps the
// interface's own family names ("NatureSerif", "PaperRound") onto installed fonts with full
// Cyrillic coverage.
inline constexpr char kFontMappingAsset[] = "assets/fonts/lumitrove-fonts.conf";

// Makes the mapping part of the toolkit's font configuration. Call it before the first text is
// laid out; false when the file is missing or does not parse.
bool LoadFontMapping(const std::string& asset_dir);

}  // namespace lumitrove::app
