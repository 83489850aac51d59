#pragma once

// What the image files of the toolkit share and nothing else includes: the cache's insides and
// the checks on asset paths.

#include <cairo.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/toolkit/painting/image.h"

namespace lumitrove::ui {

inline size_t SurfaceBytes(cairo_surface_t* s) {
  return static_cast<size_t>(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s);
}

// Paths come from the application's code, but a path that climbs out of the asset directory
// or names an absolute file is refused all the same: only shipped assets are read.
bool IsSafeAssetPath(const std::string& path);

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

}  // namespace lumitrove::ui
