/*
 * Stands in for the image loader in tests, with images made in memory and a record of each
 * request. Load appends a registration and may deliver at once; Deliver goes through the same
 * records later. Registrations are not removed, only marked inactive, so the counts cover the
 * loader's whole life.
 */
#include "app/design/testing/fake_image_loader.h"

#include <algorithm>

#include "app/design/cairo_paint.h"

namespace lumitrove::app::testing {

ImageRef SolidImage(int width, int height, ui::Color color, const std::vector<Patch>& patches) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  paint::SetColor(cr, color);
  cairo_paint(cr);
  for (const Patch& p : patches) {
    // SOURCE replaces the pixels, so a translucent patch keeps its own alpha instead of blending
    // with the background.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    paint::SetColor(cr, p.color);
    cairo_rectangle(cr, p.rect.left, p.rect.top, p.rect.width(), p.rect.height());
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // The surface is handed to the image, so only the context is destroyed here.
  return std::make_shared<RasterImage>(surface);
}

ImageSubscription FakeImageLoader::Load(const std::string& asset, Listener listener) {
  registrations_.push_back({asset, listener});
  const size_t index = registrations_.size() - 1;
  if (!later_) {
    auto it = images_.find(asset);
    // An asset that was not put in gets no callback, but its request is still recorded.
    if (it != images_.end()) listener(it->second);
  }
  // The index stays valid as the vector grows, where a pointer to the entry would not. The
  // callback holds this, so the loader must outlive the subscriptions.
  return ImageSubscription([this, index] { registrations_[index].active = false; });
}

void FakeImageLoader::Deliver() {
  const size_t count = registrations_.size();
  for (size_t i = 0; i < count; ++i) {
    const Registration& r = registrations_[i];
    auto it = images_.find(r.asset);
    if (r.active && it != images_.end()) r.listener(it->second);
  }
}

int FakeImageLoader::loads(const std::string& asset) const {
  return static_cast<int>(std::count_if(registrations_.begin(), registrations_.end(),
                                        [&](const Registration& r) { return r.asset == asset; }));
}

// Delivery leaves a registration active; only the subscription's callback clears it.
int FakeImageLoader::active_listeners() const {
  return static_cast<int>(std::count_if(registrations_.begin(), registrations_.end(),
                                        [](const Registration& r) { return r.active; }));
}

std::vector<std::string> FakeImageLoader::requested() const {
  std::vector<std::string> out;
  for (const Registration& r : registrations_) out.push_back(r.asset);
  return out;
}

}  // namespace lumitrove::app::testing
