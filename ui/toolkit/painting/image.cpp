#include "ui/toolkit/painting/image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "ui/engine/main_loop.h"
#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/png_decode.h"

namespace lumitrove::ui {

namespace {

uint64_t NextImageId() {
  static uint64_t next_id = 0;
  return ++next_id;
}

}  // namespace

RasterImage::RasterImage(SharedSurface surface, double scale)
    : surface_(std::move(surface)),
      width_(cairo_image_surface_get_width(surface_.get())),
      height_(cairo_image_surface_get_height(surface_.get())),
      scale_(scale > 0 ? scale : 1),
      id_(NextImageId()) {}

RasterImage::RasterImage(SharedSurface surface, double scale, int reduction, Size full_size)
    : surface_(std::move(surface)),
      width_(static_cast<int>(full_size.width)),
      height_(static_cast<int>(full_size.height)),
      scale_(scale > 0 ? scale : 1),
      reduction_(std::max(1, reduction)),
      id_(NextImageId()) {}

std::shared_ptr<const RasterImage> RasterImage::WithScale(double scale) const {
  auto view = std::make_shared<RasterImage>(*this);
  view->scale_ = scale > 0 ? scale : 1;
  return view;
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

std::string ReducedAssetPath(const std::string& asset_path, int reduction) {
  const size_t slash = asset_path.rfind('/');
  const size_t stem_at = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = asset_path.substr(stem_at);
  if (stem.ends_with(".png")) stem.resize(stem.size() - 4);
  return asset_path.substr(0, stem_at) + "reduced/" + stem + "-1of" + std::to_string(reduction) +
         ".png";
}

struct ImageCache::Impl {
  // Decoded assets by path and level, and derived images by a text key.
  using Key = std::string;
  struct Entry {
    ImageRef image;
    std::list<Key>::iterator order;
  };
  std::map<Key, Entry> entries;
  std::list<Key> order;
  size_t bytes = 0;
  // A material screen holds a few dozen sprites at the levels it draws and their pre-scaled
  // copies, a few megabytes; the bound only keeps a long session from collecting every theme.
  size_t max_bytes = 32u << 20;

  // Requesters waiting for a file being decoded in the background, by the file's asset path.
  struct Waiter {
    std::weak_ptr<int> alive;
    std::function<void()> ready;
  };
  std::map<std::string, std::vector<Waiter>> decoding;
  // Files whose background decode failed: asked for again, they are not read again.
  std::set<std::string, std::less<>> unreadable;
  // What is known of an asset's files: the reductions it ships levels for, coarsest first and
  // ending with 1 (the full image), and the full image's size.
  struct Levels {
    std::vector<int> reductions;
    Size full_size;
  };
  std::map<std::string, Levels, std::less<>> levels;
  std::vector<std::string> decoded_files;

  // The record is for looking at what a frame decoded; a long session keeps only the latest.
  void NoteDecode(const std::string& file) {
    if (decoded_files.size() >= 256) decoded_files.erase(decoded_files.begin());
    decoded_files.push_back(file);
  }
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

  const Levels& LevelsOf(const std::string& path) {
    auto it = levels.find(path);
    if (it != levels.end()) return it->second;
    Levels found;
    // A level is of use only with the full image's size to measure it by.
    if (std::optional<Size> full = AssetPixelSize(path)) {
      found.full_size = *full;
      for (int reduction : {8, 4, 2}) {
        if (AssetPixelSize(ReducedAssetPath(path, reduction))) {
          found.reductions.push_back(reduction);
        }
      }
    }
    found.reductions.push_back(1);
    return levels.emplace(path, std::move(found)).first->second;
  }
  // The coarsest level that still has the pixels a drawing allowing `max_reduction` needs, or
  // nearly: a level short of them by a fifth at most is stretched that little. Levels ship only
  // for images whose detail is coarser than their pixels (their colour is worked out on grids
  // of three or four pixels), so that stretch shows nothing, and the half-size level holds all
  // the detail there is: where a box needs more, that level is stretched rather than the full
  // image decoded.
  int LevelFor(const std::string& path, double max_reduction) {
    const std::vector<int>& reductions = LevelsOf(path).reductions;
    for (int reduction : reductions) {
      if (reduction <= max_reduction * kLevelShortfall)
        return std::max(reduction, Finest(reductions));
    }
    return Finest(reductions);
  }
  // The finest level shipped (the full image when there is none).
  static int Finest(const std::vector<int>& reductions) {
    return reductions.size() > 1 ? reductions[reductions.size() - 2] : 1;
  }
  static constexpr double kLevelShortfall = 1.25;
  static std::string FileOf(const std::string& path, int level) {
    return level == 1 ? path : ReducedAssetPath(path, level);
  }
  // `level` of the asset or, decoded already, a finer one, measured at `scale`: one decode of a
  // file serves every scale it is drawn at and every coarser level.
  ImageRef FindDecoded(const std::string& path, int level, double scale) {
    for (int reduction : LevelsOf(path).reductions) {
      if (reduction > level) continue;
      if (ImageRef hit = Find(DecodedKey(path, reduction))) {
        return hit->scale() == scale ? hit : hit->WithScale(scale);
      }
    }
    return nullptr;
  }
  ImageRef PutDecoded(const std::string& path, int level, SharedSurface pixels) {
    auto image = level == 1 ? std::make_shared<const RasterImage>(std::move(pixels), 1)
                            : std::make_shared<const RasterImage>(std::move(pixels), 1, level,
                                                                  LevelsOf(path).full_size);
    Put(DecodedKey(path, level), image);
    return image;
  }
  static Key DecodedKey(const std::string& path, int level) {
    return "asset:" + path + "#" + std::to_string(level);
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
  impl().levels.clear();
  impl().decoded_files.clear();
}
size_t ImageCache::size_bytes() const { return impl().bytes; }
size_t ImageCache::entry_count() const { return impl().entries.size(); }
const std::vector<std::string>& ImageCache::decoded_files() const { return impl().decoded_files; }

namespace {

// The pixels of one asset file in ARGB32, the one format everything downstream (tints, blurs)
// works on, or why it could not be read. Touches nothing shared, so any thread may run it.
struct Decoded {
  SharedSurface surface;
  std::string error;
};
Decoded DecodeFile(const std::string& file) {
  base::Result<SurfacePtr> surface = DecodePngFile(file);
  if (!surface.ok()) return {nullptr, surface.error().text()};
  return {Share(std::move(surface).value()), ""};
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

// On the main loop: the decode of `level` of `path` has ended, with its pixels or none; the
// waiting requesters that are still there hear of it.
struct AssetDecodes {
  static void Finish(const std::string& path, int level, const SharedSurface& pixels) {
    auto& cache = ImageCache::Instance().impl();
    const std::string file = ImageCache::Impl::FileOf(path, level);
    auto node = cache.decoding.extract(file);
    if (pixels) {
      cache.PutDecoded(path, level, pixels);
    } else {
      cache.unreadable.insert(file);
    }
    if (node.empty()) return;
    for (const ImageCache::Impl::Waiter& waiter : node.mapped()) {
      if (waiter.alive.lock()) waiter.ready();
    }
  }
};

base::Result<ImageRef> LoadAssetImage(const std::string& asset_path, double scale,
                                      double max_reduction) {
  if (!IsSafeAssetPath(asset_path)) return base::Error("image: not an asset path: " + asset_path);
  auto& cache = ImageCache::Instance().impl();
  const int level = cache.LevelFor(asset_path, max_reduction);
  if (ImageRef hit = cache.FindDecoded(asset_path, level, scale)) return hit;
  const std::string file = ImageCache::Impl::FileOf(asset_path, level);
  cache.NoteDecode(file);
  Decoded decoded = DecodeFile(AssetDirectory() + "/" + file);
  if (!decoded.surface) return base::Error("image: cannot read " + file + ": " + decoded.error);
  ImageRef image = cache.PutDecoded(asset_path, level, std::move(decoded.surface));
  return scale == 1 ? image : image->WithScale(scale);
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

Size CachedAssetPixelSize(const std::string& asset_path) {
  if (!IsSafeAssetPath(asset_path)) return {};
  return ImageCache::Instance().impl().LevelsOf(asset_path).full_size;
}

ImageRequester::ImageRequester(std::function<void()> on_ready) : on_ready_(std::move(on_ready)) {}

ImageRef ImageRequester::Get(const std::string& asset_path, double scale, double max_reduction) {
  if (!BackgroundImageDecoding()) {
    auto image = LoadAssetImage(asset_path, scale, max_reduction);
    return image.ok() ? *image : nullptr;
  }
  if (!IsSafeAssetPath(asset_path)) return nullptr;
  auto& cache = ImageCache::Instance().impl();
  const int level = cache.LevelFor(asset_path, max_reduction);
  if (ImageRef hit = cache.FindDecoded(asset_path, level, scale)) return hit;
  const std::string file = ImageCache::Impl::FileOf(asset_path, level);
  if (cache.unreadable.contains(file)) return nullptr;
  auto [waiting, first] = cache.decoding.try_emplace(file);
  std::vector<ImageCache::Impl::Waiter>& waiters = waiting->second;
  const bool already = std::any_of(waiters.begin(), waiters.end(), [this](const auto& w) {
    return !w.alive.owner_before(alive_) && !alive_.owner_before(w.alive);
  });
  if (on_ready_ && !already) waiters.push_back({alive_, on_ready_});
  if (first) {
    cache.NoteDecode(file);
    DecodeThreads::Instance().Decode(AssetDirectory() + "/" + file,
                                     [path = asset_path, level](const Decoded& decoded) {
                                       AssetDecodes::Finish(path, level, decoded.surface);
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
