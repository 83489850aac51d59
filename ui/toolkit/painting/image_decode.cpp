#include <cairo.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/engine/main_loop.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/painting/image_cache.h"
#include "ui/toolkit/painting/png_decode.h"

// Reading assets: on the calling thread, or on the toolkit's decode threads for a requester.

namespace lumitrove::ui {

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

}  // namespace lumitrove::ui
