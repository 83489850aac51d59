/*
 * Adapts the PNG encoder's yes-or-no result to a status; the ui:: qualifier keeps the call from
 * resolving to this same-named wrapper.
 */
#include "ui/toolkit/testing/png_file.h"

#include "ui/toolkit/painting/png_encode.h"

namespace lumitrove::ui::testing {

base::Status WriteSurfacePng(cairo_surface_t* surface, const std::string& path) {
  if (!ui::WriteSurfacePng(surface, path)) return base::Error("cannot write " + path);
  return base::Ok();
}

}  // namespace lumitrove::ui::testing
