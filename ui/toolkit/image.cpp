#include "ui/toolkit/image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "ui/engine/main_loop.h"
#include "ui/toolkit/canvas.h"

namespace lumitrove::ui {

RasterImage::RasterImage(SharedSurface surface, double scale)
    : surface_(std::move(surface)),
      width_(cairo_image_surface_get_width(surface_.get())),
      height_(cairo_image_surface_get_height(surface_.get())),
      scale_(scale > 0 ? scale : 1) {
  static uint64_t next_id = 0;
  id_ = ++next_id;
}

namespace {

std::string& AssetDirectorySlot() {
  static std::string dir = ".";
  return dir;
}

size_t SurfaceBytes(cairo_surface_t* s) {
  return static_cast<size_t>(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s);
}

// Paths come from the application's code, but a path that climbs out of the asset directory
// or names an absolute file is refused all the same: only shipped assets are read.
bool IsSafeAssetPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

void SetAssetDirectory(std::string directory) { AssetDirectorySlot() = std::move(directory); }
const std::string& AssetDirectory() { return AssetDirectorySlot(); }

struct ImageCache::Impl {
  // Decoded assets by (path, scale) and derived images by a text key.
  using Key = std::string;
  struct Entry {
    ImageRef image;
    std::list<Key>::iterator order;
  };
  std::map<Key, Entry> entries;
  std::list<Key> order;
  size_t bytes = 0;
  size_t max_bytes = 96u << 20;

  // Requesters waiting for an asset being decoded in the background, by path.
  struct Waiter {
    std::weak_ptr<int> alive;
    std::function<void()> ready;
  };
  std::map<std::string, std::vector<Waiter>> decoding;
  // Assets whose background decode failed: asked for again, they are not read again.
  std::set<std::string, std::less<>> unreadable;

  ImageRef Find(const Key& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    order.splice(order.begin(), order, it->second.order);
    return it->second.image;
  }
  void Put(const Key& key, ImageRef image) {
    if (entries.count(key)) return;
    order.push_front(key);
    bytes += SurfaceBytes(image->surface());
    entries[key] = {std::move(image), order.begin()};
    while (bytes > max_bytes && order.size() > 1) {
      auto victim = entries.find(order.back());
      bytes -= SurfaceBytes(victim->second.image->surface());
      entries.erase(victim);
      order.pop_back();
    }
  }
  // The asset at `scale` from the cache; when only another scale of it is there, the same pixels
  // at this scale, so a file is decoded once whatever scales it is drawn at.
  ImageRef FindAsset(const std::string& path, double scale) {
    if (ImageRef hit = Find(AssetKey(path, scale))) return hit;
    const std::string prefix = "asset:" + path + "@";
    auto it = entries.lower_bound(prefix);
    if (it == entries.end() || it->first.compare(0, prefix.size(), prefix) != 0) return nullptr;
    auto image = std::make_shared<const RasterImage>(it->second.image->shared_surface(), scale);
    Put(AssetKey(path, scale), image);
    return image;
  }
  static Key AssetKey(const std::string& path, double scale) {
    return "asset:" + path + "@" + std::to_string(scale);
  }
};

ImageCache& ImageCache::Instance() {
  static ImageCache cache;
  return cache;
}

ImageCache::Impl& ImageCache::impl() const {
  static Impl impl;
  return impl;
}

void ImageCache::Clear() {
  impl().entries.clear();
  impl().order.clear();
  impl().bytes = 0;
  impl().unreadable.clear();
}
size_t ImageCache::size_bytes() const { return impl().bytes; }
size_t ImageCache::entry_count() const { return impl().entries.size(); }

namespace {

// The pixels of one asset file in ARGB32, the one format everything downstream (tints, blurs)
// works on, or why it could not be read. Touches nothing shared, so any thread may run it.
struct Decoded {
  SharedSurface surface;
  std::string error;
};
Decoded DecodeFile(const std::string& file) {
  SurfacePtr surface(cairo_image_surface_create_from_png(file.c_str()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return {nullptr, cairo_status_to_string(cairo_surface_status(surface.get()))};
  }
  if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32) {
    const int w = cairo_image_surface_get_width(surface.get());
    const int h = cairo_image_surface_get_height(surface.get());
    SurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    CairoPtr cr(cairo_create(argb.get()));
    cairo_set_source_surface(cr.get(), surface.get(), 0, 0);
    cairo_paint(cr.get());
    surface = std::move(argb);
  }
  cairo_surface_flush(surface.get());
  return {Share(std::move(surface)), ""};
}

// A few threads that decode asset files in the order they were asked for and hand each result
// to the main loop. They start with the first request and are joined when the process ends.
class DecodeThreads {
 public:
  using Done = std::function<void(Decoded)>;

  static DecodeThreads& Instance() {
    static DecodeThreads threads;
    return threads;
  }

  ~DecodeThreads() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Decode(std::string file, Done done) {
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) {
        // A few at once: a screen of a material theme asks for several large sprites together.
        const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
      }
      jobs_.push_back({std::move(file), std::move(done)});
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    std::string file;
    Done done;
  };

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Decoded decoded = DecodeFile(job.file);
      PostToMainLoop([done = std::move(job.done), decoded = std::move(decoded)] { done(decoded); });
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

bool& BackgroundDecodingSlot() {
  static bool background = false;
  return background;
}

}  // namespace

// On the main loop: the decode of `path` has ended, with its pixels or none; the waiting
// requesters that are still there hear of it.
struct AssetDecodes {
  static void Finish(const std::string& path, const SharedSurface& pixels) {
    auto& cache = ImageCache::Instance().impl();
    auto node = cache.decoding.extract(path);
    if (pixels) {
      cache.Put(ImageCache::Impl::AssetKey(path, 1),
                std::make_shared<const RasterImage>(pixels, 1));
    } else {
      cache.unreadable.insert(path);
    }
    if (node.empty()) return;
    for (const ImageCache::Impl::Waiter& waiter : node.mapped()) {
      if (waiter.alive.lock()) waiter.ready();
    }
  }
};

base::Result<ImageRef> LoadAssetImage(const std::string& asset_path, double scale) {
  if (!IsSafeAssetPath(asset_path)) return base::Error("image: not an asset path: " + asset_path);
  auto& cache = ImageCache::Instance().impl();
  if (ImageRef hit = cache.FindAsset(asset_path, scale)) return hit;
  Decoded decoded = DecodeFile(AssetDirectory() + "/" + asset_path);
  if (!decoded.surface) {
    return base::Error("image: cannot read " + asset_path + ": " + decoded.error);
  }
  auto image = std::make_shared<const RasterImage>(std::move(decoded.surface), scale);
  cache.Put(ImageCache::Impl::AssetKey(asset_path, scale), image);
  return ImageRef(image);
}

void SetBackgroundImageDecoding(bool enabled) { BackgroundDecodingSlot() = enabled; }
bool BackgroundImageDecoding() { return BackgroundDecodingSlot(); }

std::optional<Size> AssetPixelSize(const std::string& asset_path) {
  if (!IsSafeAssetPath(asset_path)) return std::nullopt;
  // The signature, then the first chunk, which is the header: its length and type, then the
  // width and height as big-endian 32-bit numbers.
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[24];
  std::ifstream file(AssetDirectory() + "/" + asset_path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (std::memcmp(head, kSignature, sizeof kSignature) != 0 || std::memcmp(head + 12, "IHDR", 4)) {
    return std::nullopt;
  }
  auto big_endian = [&head](int at) {
    return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
           uint32_t{head[at + 3]};
  };
  const uint32_t w = big_endian(16), h = big_endian(20);
  if (w == 0 || h == 0) return std::nullopt;
  return Size{double(w), double(h)};
}

ImageRequester::ImageRequester(std::function<void()> on_ready) : on_ready_(std::move(on_ready)) {}

ImageRef ImageRequester::Get(const std::string& asset_path, double scale) {
  if (!BackgroundImageDecoding()) {
    auto image = LoadAssetImage(asset_path, scale);
    return image.ok() ? *image : nullptr;
  }
  if (!IsSafeAssetPath(asset_path)) return nullptr;
  auto& cache = ImageCache::Instance().impl();
  if (ImageRef hit = cache.FindAsset(asset_path, scale)) return hit;
  if (cache.unreadable.contains(asset_path)) return nullptr;
  auto [waiting, first] = cache.decoding.try_emplace(asset_path);
  std::vector<ImageCache::Impl::Waiter>& waiters = waiting->second;
  const bool already = std::any_of(waiters.begin(), waiters.end(), [this](const auto& w) {
    return !w.alive.owner_before(alive_) && !alive_.owner_before(w.alive);
  });
  if (on_ready_ && !already) waiters.push_back({alive_, on_ready_});
  if (first) {
    DecodeThreads::Instance().Decode(AssetDirectory() + "/" + asset_path,
                                     [path = asset_path](const Decoded& decoded) {
                                       AssetDecodes::Finish(path, decoded.surface);
                                     });
  }
  return nullptr;
}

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

// Derived images: tinted copies and copies scaled down for one destination size. Large sprites
// drawn small would otherwise be filtered from thousands of pixels on every frame.
class ImagePainter {
 public:
  static ImageRef Tinted(const RasterImage& image, Color color, BlendMode blend) {
    auto& cache = ImageCache::Instance().impl();
    const std::string key = "tint:" + std::to_string(image.id()) + ":" +
                            std::to_string(color.argb()) + ":" +
                            std::to_string(static_cast<int>(blend));
    if (ImageRef hit = cache.Find(key)) return hit;
    const int w = image.width(), h = image.height();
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
    auto tinted = std::make_shared<const RasterImage>(Share(std::move(out)), image.scale());
    cache.Put(key, tinted);
    return tinted;
  }

  // `src` scaled to `size` device pixels and placed `phase` (under a pixel) into the surface,
  // with the edges' partial coverage kept in its alpha: drawn at a whole device pixel, it gives
  // the pixels that filtering the source directly into that box would.
  static ImageRef Scaled(const RasterImage& image, const Rect& src, Offset phase, Size size) {
    auto& cache = ImageCache::Instance().impl();
    const std::string key = "scaled:" + std::to_string(image.id()) + ":" +
                            std::to_string(src.left) + "," + std::to_string(src.top) + "," +
                            std::to_string(src.right) + "," + std::to_string(src.bottom) + ":" +
                            std::to_string(size.width) + "x" + std::to_string(size.height) + "+" +
                            std::to_string(phase.dx) + "," + std::to_string(phase.dy);
    if (ImageRef hit = cache.Find(key)) return hit;
    const int w = static_cast<int>(std::ceil(phase.dx + size.width - kPixelSlack));
    const int h = static_cast<int>(std::ceil(phase.dy + size.height - kPixelSlack));
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    {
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

void DrawPiece(Canvas& canvas, const RasterImage& image, const Rect& src, const Rect& dst,
               const Paint& paint) {
  if (src.IsEmpty() || dst.IsEmpty()) return;
  const Matrix m = canvas.transform();
  const bool axis_aligned = m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0;
  const double w = dst.width() * m.xx;
  const double h = dst.height() * m.yy;
  if (axis_aligned && w * 2 < src.width() && h * 2 < src.height() && w >= 1 && h >= 1) {
    const PixelPhase x = SplitPixel(m.xx * dst.left + m.x0);
    const PixelPhase y = SplitPixel(m.yy * dst.top + m.y0);
    ImageRef scaled = ImagePainter::Scaled(image, src, {x.phase, y.phase}, {w, h});
    // The copy's pixels land on device pixels one to one, so drawing it filters nothing.
    const double iw = scaled->width(), ih = scaled->height();
    canvas.DrawImageRect(
        *scaled, Rect{0, 0, iw, ih},
        Rect::FromLTWH((x.whole - m.x0) / m.xx, (y.whole - m.y0) / m.yy, iw / m.xx, ih / m.yy),
        paint);
    return;
  }
  canvas.DrawImageRect(image, src, dst, paint);
}

}  // namespace

void PaintImage(Canvas& canvas, const Rect& dest, const RasterImage& original,
                const ImageSpec& params) {
  if (dest.IsEmpty()) return;
  ImageRef tinted;
  if (params.color) tinted = ImagePainter::Tinted(original, *params.color, params.color_blend);
  const RasterImage& image = tinted ? *tinted : original;
  Paint paint;
  paint.color = Color(0xFF000000).WithOpacity(params.opacity);
  paint.filter_quality = params.filter_quality;
  const double k = image.scale();
  const Rect full{0, 0, double(image.width()), double(image.height())};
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
        DrawPiece(canvas, image, Rect{xs[col], ys[row], xs[col + 1], ys[row + 1]},
                  Rect{xd[col], yd[row], xd[col + 1], yd[row + 1]}, paint);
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
    DrawPiece(canvas, image, source, target, paint);
    return;
  }
  // Tiles of the fitted size repeated from the aligned one across the box.
  canvas.Save();
  canvas.ClipRect(dest);
  const bool rx = params.repeat != ImageRepeat::kRepeatY;
  const bool ry = params.repeat != ImageRepeat::kRepeatX;
  const double tw = target.width(), th = target.height();
  if (tw <= 0 || th <= 0) {
    canvas.Restore();
    return;
  }
  const double x0 = rx ? target.left - std::ceil((target.left - dest.left) / tw) * tw : target.left;
  const double y0 = ry ? target.top - std::ceil((target.top - dest.top) / th) * th : target.top;
  for (double y = y0; y < (ry ? dest.bottom : target.top + 1e-9); y += th) {
    for (double x = x0; x < (rx ? dest.right : target.left + 1e-9); x += tw) {
      DrawPiece(canvas, image, source, Rect::FromLTWH(x, y, tw, th), paint);
    }
  }
  canvas.Restore();
}

}  // namespace lumitrove::ui
