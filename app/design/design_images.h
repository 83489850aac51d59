#pragma once

#include <string>
#include <vector>

#include "ui/toolkit/image.h"

namespace lumitrove::app {

// Every image of the design system is checked here, through the toolkit's cache, so that a path
// that does not load is remembered: the screen renderings check that none went missing. The
// check asks for the image, so where images decode in the background its decode starts at once,
// ahead of the frame that draws it.
void CheckDesignImage(const std::string& asset, double scale = 1);

// An image params for a box decoration or an image widget whose image is checked at once.
ui::ImageSpec DesignImage(std::string asset, ui::BoxFit fit = ui::BoxFit::kCover,
                          ui::FilterQuality quality = ui::FilterQuality::kHigh);

// The paths that failed to load since the start or the last clear, each once.
std::vector<std::string> MissingDesignImages();
void ClearMissingDesignImages();

}  // namespace lumitrove::app
