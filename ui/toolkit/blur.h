#pragma once

#include <cairo.h>

namespace lumitrove::ui {

// Gaussian blur approximated by three box blurs per direction, in place, on an A8 or ARGB32
// image surface; sigma in device pixels. Large sigmas are blurred at a reduced resolution,
// which a gaussian of that width cannot tell apart.
// Outside the surface counts as transparent (shadows fade out at their edges) or as the edge
// pixels repeated (a backdrop keeps its colour up to the window's edge).
enum class BlurEdges { kTransparent, kClamp };
void BlurSurface(cairo_surface_t* surface, double sigma, BlurEdges edges = BlurEdges::kTransparent);

}  // namespace lumitrove::ui
