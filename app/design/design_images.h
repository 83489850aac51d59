#pragma once

#include <string>
#include <vector>

#include "ui/toolkit/image.h"

namespace lumitrove::app {

// Every image of the design system is loaded here, through the toolkit's cache, so that a path
// that does not load is remembered: the screen renderings check that none went missing.
ui::ImageRef LoadDesignImage(const std::string& asset, double scale = 1);

// An image params for a box decoration whose image is loaded (and checked) at once.
ui::ImageSpec DesignImage(std::string asset, ui::BoxFit fit = ui::BoxFit::kCover,
                          ui::FilterQuality quality = ui::FilterQuality::kHigh);

// The paths that failed to load since the start or the last clear, each once.
std::vector<std::string> MissingDesignImages();
void ClearMissingDesignImages();

}  // namespace lumitrove::app
