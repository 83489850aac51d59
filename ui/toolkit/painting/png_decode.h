#pragma once

// PNG files decoded into the premultiplied ARGB32 pixels that cairo draws and the toolkit's
// tints and blurs work on, whatever the file's colour type, bit depth or interlacing.
//
// It gives the pixels cairo's own reader gives in three quarters of its time (inflating is
// the rest): the zlib stream's checksum is not computed (every chunk's CRC still is, so a
// damaged file is still refused), and the pixels are premultiplied two at a time in one pass
// after the rows are read.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "ui/toolkit/painting/cairo_util.h"

namespace lumitrove::ui {

// Wider or taller images are refused before any pixel memory is taken: every image the
// application ships is a fraction of that.
inline constexpr int kMaxPngSide = 8192;

base::Result<SurfacePtr> DecodePng(std::span<const uint8_t> bytes);
base::Result<SurfacePtr> DecodePngFile(const std::string& path);

}  // namespace lumitrove::ui
