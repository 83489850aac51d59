#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/design/raster_image.h"
#include "ui/toolkit/color.h"

namespace lumitrove::app::testing {

// An image of one colour, or of a few coloured rectangles over a background colour.
struct Patch {
  ui::Rect rect;  // image pixels
  ui::Color color;
};
ImageRef SolidImage(int width, int height, ui::Color color, const std::vector<Patch>& patches = {});

// Hands out images put into it, either at once inside Load or only when Deliver() is called,
// and counts what the painters asked for and cancelled.
class FakeImageLoader : public ImageLoader {
 public:
  void Put(const std::string& asset, ImageRef image) { images_[asset] = std::move(image); }
  void set_deliver_later(bool later) { later_ = later; }
  ImageSubscription Load(const std::string& asset, Listener listener) override;
  // Delivers every image asked for so far that the loader holds.
  void Deliver();

  int loads(const std::string& asset) const;
  int active_listeners() const;
  std::vector<std::string> requested() const;

 private:
  struct Registration {
    std::string asset;
    Listener listener;
    bool active = true;
  };
  std::map<std::string, ImageRef> images_;
  std::vector<Registration> registrations_;
  bool later_ = false;
};

}  // namespace lumitrove::app::testing
