#pragma once

#include <cairo.h>

#include <string>

#include "base/result.h"

namespace lumitrove::ui::testing {

// ui::WriteSurfacePng (png_encode.h) with the failure as an error that names the file.
base::Status WriteSurfacePng(cairo_surface_t* surface, const std::string& path);

}  // namespace lumitrove::ui::testing
