#pragma once

#include <cairo.h>

#include "ui/toolkit/painting/cairo_util.h"
#include "ui/toolkit/painting/painting.h"

namespace lumitrove::ui {

// Gaussian blur approximated by three box blurs per direction, in place, on an A8 or ARGB32
// image surface; sigma in device pixels. Large sigmas are blurred at a reduced resolution,
// which a gaussian of that width cannot tell apart.
// Outside the surface counts as transparent (shadows fade out at their edges) or as the edge
// pixels repeated (a backdrop keeps its colour up to the window's edge).
enum class BlurEdges { kTransparent, kClamp };
void BlurSurface(cairo_surface_t* surface, double sigma, BlurEdges edges = BlurEdges::kTransparent);

// The coverage of `shape` (device pixels) in a `width` x `height` A8 mask, blurred by BlurSurface
// with transparent edges. Along a rounded rectangle's straight sides the rows (and columns) far
// enough from the corners come out alike, so a long shape is blurred shortened and the middle
// row repeated: a shadow under a long list costs what one under a short card does.
SurfacePtr BlurredRRectMask(int width, int height, const RRect& shape, double sigma);

}  // namespace lumitrove::ui
