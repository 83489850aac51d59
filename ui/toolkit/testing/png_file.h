#pragma once

#include <cairo.h>

#include <string>

#include "base/result.h"

namespace lumitrove::ui::testing {

// Writes an ARGB32 image surface as a PNG, fast: the screen renderer writes three pictures of
// every state, and at cairo's default compression deflating them took most of its time. An
// opaque surface is written without its alpha channel.
base::Status WriteSurfacePng(cairo_surface_t* surface, const std::string& path);

}  // namespace lumitrove::ui::testing
