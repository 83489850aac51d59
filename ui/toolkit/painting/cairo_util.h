#pragma once

// RAII owners for the cairo objects the toolkit keeps.

#include <cairo.h>

#include <memory>

namespace lumitrove::ui {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct RegionDeleter {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;
// Surfaces shared between a cache and the frames that draw them.
using SharedSurface = std::shared_ptr<cairo_surface_t>;

inline SharedSurface Share(SurfacePtr s) { return SharedSurface(s.release(), SurfaceDeleter()); }

}  // namespace lumitrove::ui
