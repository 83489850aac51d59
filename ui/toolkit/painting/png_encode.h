#pragma once

// The one PNG writer of the project: the image program's textures, the application's icons and
// every picture the tests, tools and benchmarks write go through it. It needs only libpng and
// cairo, so that the image program, which is built without the project's libraries, compiles
// it in.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>

namespace lumitrove::ui {

struct PngEncoding {
  int compression_level = 6;  // zlib's 0-9
  int filter = 0x08;          // libpng's PNG_FILTER_* mask; PNG_FILTER_NONE by default
};

// Writes a width x height image of straight (not premultiplied) 8-bit samples to path: RGBA
// when alpha, else RGB. row(y, out) fills row y into out, which has room for width pixels.
// False when the file cannot be made or libpng gives up.
bool WritePngFile(const std::string& path, int width, int height, bool alpha,
                  const PngEncoding& encoding, const std::function<void(int, uint8_t*)>& row);

// Quick to write: the screen renderer writes three pictures of every state, and at zlib's
// default level with adaptive filters deflating them took most of its time.
inline constexpr PngEncoding kQuickPng{.compression_level = 1, .filter = 0x10 /* SUB */};

// Writes an ARGB32 image surface; an opaque one without its alpha channel. False for a surface
// of another kind too.
bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path,
                     const PngEncoding& encoding = kQuickPng);

}  // namespace lumitrove::ui
