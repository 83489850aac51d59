#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/painting/image_cache.h"

// Drawing images: fits, source rectangles, nine-slice centres, tiles, and the tinted and
// pre-scaled copies kept in the cache.

namespace lumitrove::ui {

FittedSizes ApplyBoxFit(BoxFit fit, Size in, Size out) {
  if (in.IsEmpty() || out.IsEmpty()) return {{0, 0}, {0, 0}};
  const double in_ratio = in.width / in.height;
  const double out_ratio = out.width / out.height;
  switch (fit) {
    case BoxFit::kFill:
      return {in, out};
    case BoxFit::kContain:
      return {in, out_ratio > in_ratio ? Size{in.width * out.height / in.height, out.height}
                                       : Size{out.width, in.height * out.width / in.width}};
    case BoxFit::kCover:
      return {out_ratio > in_ratio ? Size{in.width, in.width / out_ratio}
                                   : Size{in.height * out_ratio, in.height},
              out};
    case BoxFit::kFitWidth:
      return out_ratio > in_ratio ? FittedSizes{{in.width, in.width / out_ratio}, out}
                                  : FittedSizes{in, {out.width, in.height * out.width / in.width}};
    case BoxFit::kFitHeight:
      return out_ratio > in_ratio ? FittedSizes{in, {in.width * out.height / in.height, out.height}}
                                  : FittedSizes{{in.height * out_ratio, in.height}, out};
    case BoxFit::kNone:
      return {{std::min(in.width, out.width), std::min(in.height, out.height)},
              {std::min(in.width, out.width), std::min(in.height, out.height)}};
    case BoxFit::kScaleDown: {
      FittedSizes s = ApplyBoxFit(BoxFit::kContain, in, out);
      if (s.destination.width > in.width || s.destination.height > in.height) s.destination = in;
      return s;
    }
  }
  return {in, out};
}

namespace {

// A length in millionths of a pixel: what a derived image's key tells apart, so that layout
// dust below that shares one copy.
int64_t Micro(double v) { return std::llround(v * 1e6); }

// The key of a derived image: its kind, then the raw bytes of what it was derived from. Made on
// every draw of every piece, so it is built without formatting numbers.
template <typename... Fields>
std::string DerivedKey(std::string_view kind, const Fields&... fields) {
  std::string key(kind);
  key.reserve(kind.size() + (sizeof fields + ...));
  (key.append(reinterpret_cast<const char*>(&fields), sizeof fields), ...);
  return key;
}

}  // namespace

// Derived images: tinted copies and copies scaled down for one destination size. Large sprites
// drawn small would otherwise be filtered from thousands of pixels on every frame.
class ImagePainter {
 public:
  static ImageRef Tinted(const RasterImage& image, Color color, BlendMode blend) {
    auto& cache = ImageCache::Instance().impl();
    const std::string key = DerivedKey("tint:", image.id(), Micro(image.scale()), color.argb(),
                                       static_cast<int>(blend));
    if (ImageRef hit = cache.Find(key)) return hit;
    const int w = cairo_image_surface_get_width(image.surface());
    const int h = cairo_image_surface_get_height(image.surface());
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    cairo_surface_flush(image.surface());
    const uint8_t* src = cairo_image_surface_get_data(image.surface());
    uint8_t* dst = cairo_image_surface_get_data(out.get());
    const int ss = cairo_image_surface_get_stride(image.surface());
    const int ds = cairo_image_surface_get_stride(out.get());
    const uint32_t ca = color.alpha(), cr = color.red(), cg = color.green(), cb = color.blue();
    for (int y = 0; y < h; ++y) {
      auto* in = reinterpret_cast<const uint32_t*>(src + y * ss);
      auto* o = reinterpret_cast<uint32_t*>(dst + y * ds);
      for (int x = 0; x < w; ++x) {
        const uint32_t p = in[x];
        const uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        uint32_t oa, out_r, og, ob;
        if (blend == BlendMode::kModulate || blend == BlendMode::kMultiply) {
          // Every premultiplied channel times the colour's.
          oa = a * ca / 255;
          out_r = r * cr / 255 * ca / 255;
          og = g * cg / 255 * ca / 255;
          ob = b * cb / 255 * ca / 255;
        } else {
          // The colour where the image has coverage.
          oa = a * ca / 255;
          out_r = cr * oa / 255;
          og = cg * oa / 255;
          ob = cb * oa / 255;
        }
        o[x] = (oa << 24) | (out_r << 16) | (og << 8) | ob;
      }
    }
    cairo_surface_mark_dirty(out.get());
    auto tinted =
        std::make_shared<const RasterImage>(Share(std::move(out)), image.scale(), image.reduction(),
                                            Size{double(image.width()), double(image.height())});
    cache.Put(key, tinted);
    return tinted;
  }

  // `src` (in the pixels `image` holds) scaled to `size` device pixels and placed `phase` (under a
  // pixel) into the surface, with the edges' partial coverage kept in its alpha: drawn at a whole
  // device pixel, it gives the pixels that filtering the source directly into that box would.
  static ImageRef Scaled(const RasterImage& image, const Rect& src, Offset phase, Size size) {
    auto& cache = ImageCache::Instance().impl();
    const std::string key = DerivedKey("scaled:", image.id(), Micro(src.left), Micro(src.top),
                                       Micro(src.right), Micro(src.bottom), Micro(size.width),
                                       Micro(size.height), Micro(phase.dx), Micro(phase.dy));
    if (ImageRef hit = cache.Find(key)) return hit;
    const int w = static_cast<int>(std::ceil(phase.dx + size.width - kPixelSlack));
    const int h = static_cast<int>(std::ceil(phase.dy + size.height - kPixelSlack));
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    // A level was averaged over blocks of the full image already; what is left of the shrink
    // is often below the factor where cairo's filter starts to average at all, and sampling it
    // instead would sharpen the texture beyond the full image's look.
    if (image.reduction() > 1 && size.width <= src.width() && size.height <= src.height()) {
      Shrink(image.surface(), src, phase, size, out.get());
    } else {
      // Sampled from the source rectangle's whole pixels only, as direct drawing does, so a
      // sprite cut from a sheet never takes in its neighbours' colours at its edges.
      const double sx = std::floor(src.left), sy = std::floor(src.top);
      SurfacePtr part(cairo_surface_create_for_rectangle(
          image.surface(), sx, sy, std::ceil(src.right) - sx, std::ceil(src.bottom) - sy));
      CairoPtr cr(cairo_create(out.get()));
      cairo_translate(cr.get(), phase.dx, phase.dy);
      cairo_scale(cr.get(), size.width / src.width(), size.height / src.height());
      cairo_set_source_surface(cr.get(), part.get(), sx - src.left, sy - src.top);
      cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
      cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
      cairo_rectangle(cr.get(), 0, 0, src.width(), src.height());
      cairo_fill(cr.get());
    }
    auto scaled = std::make_shared<const RasterImage>(Share(std::move(out)), 1);
    cache.Put(key, scaled);
    return scaled;
  }

  // Sizes within this of a whole pixel count as that pixel (layout sums leave such dust).
  static constexpr double kPixelSlack = 1e-6;

 private:
  // The source pixels under each output pixel along one axis and their shares of it: output
  // pixel i covers [i - phase, i + 1 - phase] of the destination, which maps onto the source
  // from `from` at `step` source pixels per destination pixel. Its total weight is the part of
  // the pixel the destination covers, so the edges keep their partial coverage. Pixel i's taps
  // are taps[start[i]] up to taps[start[i + 1]].
  struct Tap {
    int source;
    float weight;
  };
  struct Taps {
    std::vector<size_t> start;
    std::vector<Tap> taps;
  };
  static Taps TapsAlong(int out, double phase, double length, double from, double to, int first,
                        int last) {
    const double step = (to - from) / length;
    Taps t;
    t.start.reserve(out + 1);
    for (int i = 0; i < out; ++i) {
      t.start.push_back(t.taps.size());
      const double d0 = std::max(0.0, i - phase), d1 = std::min(length, i + 1 - phase);
      if (d1 <= d0) continue;
      const double s0 = from + d0 * step, s1 = from + d1 * step;
      for (int p = static_cast<int>(std::floor(s0)); p < s1; ++p) {
        const double overlap = std::min(s1, p + 1.0) - std::max(s0, double(p));
        if (overlap <= 0) continue;
        // Beyond the source rectangle's whole pixels its edge pixel is repeated.
        t.taps.push_back({std::clamp(p, first, last), static_cast<float>(overlap / step)});
      }
    }
    t.start.push_back(t.taps.size());
    return t;
  }

  // The four channels of a pixel, in memory order, worked on together.
  using Channels = float __attribute__((vector_size(16)));
  using Bytes = uint8_t __attribute__((vector_size(4)));
  static Channels Load(const uint8_t* pixel) {
    Bytes b;
    std::memcpy(&b, pixel, sizeof b);
    return __builtin_convertvector(b, Channels);
  }
  static void Store(Channels v, uint8_t* pixel) {
    const Channels rounded = v + 0.5f;
    const Channels clamped = rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded);
    const Bytes b = __builtin_convertvector(clamped, Bytes);
    std::memcpy(pixel, &b, sizeof b);
  }

  // `src` of `source` shrunk into `out` by averaging the area of the source each output pixel
  // covers: one pass along each axis on premultiplied pixels. A level of an asset averages
  // aligned blocks of the full image, so averaging it again over a pixel's area gives nearly
  // what averaging the full image over that area gives, at any remaining shrink.
  static void Shrink(cairo_surface_t* source, const Rect& src, Offset phase, Size size,
                     cairo_surface_t* out) {
    cairo_surface_flush(source);
    const int sw = cairo_image_surface_get_width(source);
    const int sh = cairo_image_surface_get_height(source);
    const int first_x = std::clamp(static_cast<int>(std::floor(src.left)), 0, sw - 1);
    const int last_x = std::clamp(static_cast<int>(std::ceil(src.right)) - 1, first_x, sw - 1);
    const int first_y = std::clamp(static_cast<int>(std::floor(src.top)), 0, sh - 1);
    const int last_y = std::clamp(static_cast<int>(std::ceil(src.bottom)) - 1, first_y, sh - 1);
    const int w = cairo_image_surface_get_width(out), h = cairo_image_surface_get_height(out);
    const Taps columns = TapsAlong(w, phase.dx, size.width, src.left, src.right, first_x, last_x);
    const Taps rows = TapsAlong(h, phase.dy, size.height, src.top, src.bottom, first_y, last_y);
    const uint8_t* in = cairo_image_surface_get_data(source);
    const int in_stride = cairo_image_surface_get_stride(source);
    // The horizontal pass, for the source rows the output needs.
    const int band = last_y - first_y + 1;
    std::vector<Channels> across(static_cast<size_t>(band) * w);
    for (int y = 0; y < band; ++y) {
      const uint8_t* row = in + static_cast<ptrdiff_t>(first_y + y) * in_stride;
      Channels* o = &across[static_cast<size_t>(y) * w];
      for (int x = 0; x < w; ++x) {
        Channels sum{};
        for (size_t i = columns.start[x]; i < columns.start[x + 1]; ++i) {
          sum += columns.taps[i].weight * Load(row + columns.taps[i].source * 4);
        }
        o[x] = sum;
      }
    }
    // The vertical pass, a row of the output at a time.
    uint8_t* dst = cairo_image_surface_get_data(out);
    const int out_stride = cairo_image_surface_get_stride(out);
    std::vector<Channels> sums(w);
    for (int y = 0; y < h; ++y) {
      std::fill(sums.begin(), sums.end(), Channels{});
      for (size_t i = rows.start[y]; i < rows.start[y + 1]; ++i) {
        const Channels* line = &across[static_cast<size_t>(rows.taps[i].source - first_y) * w];
        const float weight = rows.taps[i].weight;
        for (int x = 0; x < w; ++x) sums[x] += weight * line[x];
      }
      uint8_t* o = dst + static_cast<ptrdiff_t>(y) * out_stride;
      for (int x = 0; x < w; ++x) Store(sums[x], o + x * 4);
    }
    cairo_surface_mark_dirty(out);
  }
};

namespace {

// Where a pre-scaled copy starts: the whole device pixel and the part of a pixel beyond it,
// rounded to a sixteenth so that boxes at nearby fractional positions (smooth scrolling) share
// copies; a sixteenth of a pixel is below what the filter's own blur shows.
struct PixelPhase {
  double whole;
  double phase;
};
PixelPhase SplitPixel(double device) {
  constexpr double kSteps = 16;
  const double rounded = std::round(device * kSteps) / kSteps;
  const double whole = std::floor(rounded);
  return {whole, rounded - whole};
}

// Draws `source`, in the full image's pixels, of `image` into `dest`.
void DrawPiece(Canvas& canvas, const RasterImage& image, const Rect& source, const Rect& dst,
               const Paint& paint) {
  if (source.IsEmpty() || dst.IsEmpty()) return;
  const double r = image.reduction();
  const Rect src{source.left / r, source.top / r, source.right / r, source.bottom / r};
  const Matrix m = canvas.transform();
  const bool axis_aligned = m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0;
  const double w = dst.width() * m.xx;
  const double h = dst.height() * m.yy;
  // Any shrinking goes through a copy made once: filtering even a level only twice the box's
  // size again on every repaint of a scrolled list costs a millisecond a row.
  const bool narrower = w < src.width(), shorter = h < src.height();
  if (axis_aligned && (narrower || shorter) && w >= 1 && h >= 1) {
    const PixelPhase x = SplitPixel(m.xx * dst.left + m.x0);
    const PixelPhase y = SplitPixel(m.yy * dst.top + m.y0);
    // Only an axis that shrinks is scaled in the copy. Along one that stretches, the copy keeps
    // the source's whole pixels and the drawing stretches them: the side of a panel as long as
    // a list of fifty rows costs no copy of that length.
    const Rect kept{
        narrower ? src.left : std::floor(src.left), shorter ? src.top : std::floor(src.top),
        narrower ? src.right : std::ceil(src.right), shorter ? src.bottom : std::ceil(src.bottom)};
    ImageRef scaled =
        ImagePainter::Scaled(image, kept, {narrower ? x.phase : 0, shorter ? y.phase : 0},
                             {narrower ? w : kept.width(), shorter ? h : kept.height()});
    // Along a shrunk axis the copy's pixels land on device pixels one to one, so drawing it
    // filters nothing there.
    const double iw = scaled->width(), ih = scaled->height();
    const double left = (x.whole - m.x0) / m.xx, top = (y.whole - m.y0) / m.yy;
    canvas.DrawImageRect(
        *scaled,
        Rect{narrower ? 0 : src.left - kept.left, shorter ? 0 : src.top - kept.top,
             narrower ? iw : src.right - kept.left, shorter ? ih : src.bottom - kept.top},
        Rect{narrower ? left : dst.left, shorter ? top : dst.top,
             narrower ? left + iw / m.xx : dst.right, shorter ? top + ih / m.yy : dst.bottom},
        paint);
    return;
  }
  canvas.DrawImageRect(image, src, dst, paint);
}

// The pieces of drawing an image of `pixels` pixels measured at scale `k` into `dest`: each
// source rectangle, in the full image's pixels, and where it goes. Tiles repeat past `dest`,
// which the caller clips to.
template <typename Piece>
void ForEachPiece(const Rect& dest, Size pixels, double k, const ImageSpec& params, Piece&& piece) {
  if (dest.IsEmpty()) return;
  const Rect full{0, 0, pixels.width, pixels.height};
  const Rect src = params.source_rect ? params.source_rect->Intersect(full) : full;

  if (params.center_slice) {
    // Nine-slice: the corners keep their logical size (shrunk together when the box is smaller
    // than two corners), the edges stretch along their side, the centre both ways.
    const Rect c = *params.center_slice;
    const double sl = c.left * k, st = c.top * k, sr = c.right * k, sb = c.bottom * k;
    const double xs[4] = {src.left, src.left + sl, src.left + sr, src.right};
    const double ys[4] = {src.top, src.top + st, src.top + sb, src.bottom};
    double left = c.left, right = src.width() / k - c.right;
    double top = c.top, bottom = src.height() / k - c.bottom;
    const double fx = left + right > dest.width() ? dest.width() / (left + right) : 1;
    const double fy = top + bottom > dest.height() ? dest.height() / (top + bottom) : 1;
    left *= fx;
    right *= fx;
    top *= fy;
    bottom *= fy;
    const double xd[4] = {dest.left, dest.left + left, dest.right - right, dest.right};
    const double yd[4] = {dest.top, dest.top + top, dest.bottom - bottom, dest.bottom};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        piece(Rect{xs[col], ys[row], xs[col + 1], ys[row + 1]},
              Rect{xd[col], yd[row], xd[col + 1], yd[row + 1]});
      }
    }
    return;
  }

  const Size src_logical{src.width() / k, src.height() / k};
  const BoxFit fit = params.fit.value_or(BoxFit::kScaleDown);
  const FittedSizes fitted = ApplyBoxFit(fit, src_logical, dest.size());
  const Size source_size{fitted.source.width * k, fitted.source.height * k};
  const Offset source_at = params.alignment.Inscribe(src.size(), source_size);
  const Rect source = Rect::FromOriginSize(src.origin() + source_at, source_size);
  const Offset dest_at = params.alignment.Inscribe(dest.size(), fitted.destination);
  const Rect target = Rect::FromOriginSize(dest.origin() + dest_at, fitted.destination);

  if (params.repeat == ImageRepeat::kNoRepeat) {
    piece(source, target);
    return;
  }
  // Tiles of the fitted size repeated from the aligned one across the box.
  const bool rx = params.repeat != ImageRepeat::kRepeatY;
  const bool ry = params.repeat != ImageRepeat::kRepeatX;
  const double tw = target.width(), th = target.height();
  if (tw <= 0 || th <= 0) return;
  const double x0 = rx ? target.left - std::ceil((target.left - dest.left) / tw) * tw : target.left;
  const double y0 = ry ? target.top - std::ceil((target.top - dest.top) / th) * th : target.top;
  for (double y = y0; y < (ry ? dest.bottom : target.top + 1e-9); y += th) {
    for (double x = x0; x < (rx ? dest.right : target.left + 1e-9); x += tw) {
      piece(source, Rect::FromLTWH(x, y, tw, th));
    }
  }
}

}  // namespace

double ImageReduction(const Canvas& canvas, const Rect& dest, Size pixel_size,
                      const ImageSpec& params) {
  const Matrix m = canvas.transform();
  const double sx = std::hypot(m.xx, m.yx), sy = std::hypot(m.xy, m.yy);
  double least = std::numeric_limits<double>::infinity();
  const double k = params.scale > 0 ? params.scale : 1;
  ForEachPiece(dest, pixel_size, k, params, [&](const Rect& source, const Rect& dst) {
    if (source.IsEmpty() || dst.IsEmpty()) return;
    least = std::min(
        {least, source.width() / (dst.width() * sx), source.height() / (dst.height() * sy)});
  });
  return std::isfinite(least) ? std::max(1.0, least) : 1;
}

void PaintImage(Canvas& canvas, const Rect& dest, const RasterImage& original,
                const ImageSpec& params) {
  if (dest.IsEmpty()) return;
  ImageRef tinted;
  if (params.color) tinted = ImagePainter::Tinted(original, *params.color, params.color_blend);
  const RasterImage& image = tinted ? *tinted : original;
  Paint paint;
  paint.color = Color(0xFF000000).WithOpacity(params.opacity);
  paint.filter_quality = params.filter_quality;
  const bool tiled = params.repeat != ImageRepeat::kNoRepeat && !params.center_slice;
  if (tiled) {
    canvas.Save();
    canvas.ClipRect(dest);
  }
  ForEachPiece(
      dest, Size{double(image.width()), double(image.height())}, image.scale(), params,
      [&](const Rect& source, const Rect& dst) { DrawPiece(canvas, image, source, dst, paint); });
  if (tiled) canvas.Restore();
}

}  // namespace lumitrove::ui
