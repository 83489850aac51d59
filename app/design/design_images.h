#pragma once

#include <string>
#include <vector>

#include "ui/toolkit/painting/image.h"

namespace lumitrove::app {

// Every image of the design system is checked here, so that a path that names no image is
// remembered: the screen renderings check that none went missing. Only the file's header is
// read; nothing is decoded until a painter draws the image at the size it needs.
void CheckDesignImage(const std::string& asset);

// An image params for a box decoration or an image widget whose image is checked at once.
ui::ImageSpec DesignImage(std::string asset, ui::BoxFit fit = ui::BoxFit::kCover,
                          ui::FilterQuality quality = ui::FilterQuality::kHigh);

// The paths that failed to load since the start or the last clear, each once.
std::vector<std::string> MissingDesignImages();
void ClearMissingDesignImages();

}  // namespace lumitrove::app
