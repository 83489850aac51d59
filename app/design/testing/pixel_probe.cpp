/*
 * Gives drawing tests a canvas whose pixels they can read and a temporary directory of images for
 * the toolkit to load. ProbeCanvas draws through a scaled cairo context, and its readers flush the
 * surface and then look at its memory directly. StandInAssets swaps the global asset directory for
 * its lifetime, so instances must end in the reverse order of their creation. The colour
 * comparison and printer at the end serve the tests' expectations.
 */
#include "app/design/testing/pixel_probe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/painting/png_encode.h"

namespace lumitrove::app::testing {

ProbeCanvas::ProbeCanvas(ui::Size size, double scale, ui::Color background)
    : size_(size), scale_(scale) {
  // Rounded up so that a part pixel at the edge still gets a whole one: a width of 10.5 at scale 1
  // makes 11 columns.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                        static_cast<int>(std::ceil(size.width * scale)),
                                        static_cast<int>(std::ceil(size.height * scale)));
  cr_ = cairo_create(surface_);
  cairo_scale(cr_, scale, scale);
  // A new cairo image starts fully transparent, so a transparent background needs no painting and
  // IsBlank holds until something is drawn.
  if (background.alpha() > 0) {
    cairo_set_source_rgba(cr_, background.r(), background.g(), background.b(), background.a());
    cairo_paint(cr_);
  }
}

ui::Canvas& ProbeCanvas::canvas() {
  if (!canvas_) canvas_ = std::make_unique<ui::Canvas>(cr_, scale_);
  return *canvas_;
}

ProbeCanvas::~ProbeCanvas() {
  // The toolkit's canvas works on cr_, so it goes before the context, and the context before its
  // surface.
  canvas_.reset();
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

ui::Color ProbeCanvas::At(ui::Offset p) const {
  // Cairo may still hold back drawing; a flush is required before the pixel memory is read
  // directly.
  cairo_surface_flush(surface_);
  const int width = cairo_image_surface_get_width(surface_);
  const int height = cairo_image_surface_get_height(surface_);
  // At scale 4 a dx of 2.6 reads column 10. Floor sends -0.5 to -1, which the range check rejects,
  // where a plain cast would give 0 and read the edge pixel.
  const int x = static_cast<int>(std::floor(p.dx * scale_));
  const int y = static_cast<int>(std::floor(p.dy * scale_));
  if (x < 0 || y < 0 || x >= width || y >= height) return ui::Color(0);
  const unsigned char* row =
      cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  uint32_t premultiplied;
  std::memcpy(&premultiplied, row + 4 * x, 4);
  const int a = premultiplied >> 24;
  if (a == 0) return ui::Color(0);
  // Undoes cairo's premultiplied alpha, rounding to nearest: a stored 64 at alpha 128 gives (64 *
  // 255 + 64) / 128 = 128. Alpha 0 has returned above, so there is no division by zero.
  auto un = [a](int v) { return (v * 255 + a / 2) / a; };
  return ui::Color::FromArgb(a, un((premultiplied >> 16) & 0xFF), un((premultiplied >> 8) & 0xFF),
                             un(premultiplied & 0xFF));
}

bool ProbeCanvas::SameAs(const ProbeCanvas& other) const {
  cairo_surface_flush(surface_);
  cairo_surface_flush(other.surface_);
  const int h = cairo_image_surface_get_height(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // The sizes must match first, as the memcmp below reads both buffers with this canvas's height
  // and stride.
  if (h != cairo_image_surface_get_height(other.surface_) ||
      stride != cairo_image_surface_get_stride(other.surface_) ||
      cairo_image_surface_get_width(surface_) != cairo_image_surface_get_width(other.surface_)) {
    return false;
  }
  return std::memcmp(cairo_image_surface_get_data(surface_),
                     cairo_image_surface_get_data(other.surface_),
                     static_cast<size_t>(h) * stride) == 0;
}

bool ProbeCanvas::IsBlank() const {
  cairo_surface_flush(surface_);
  const int w = cairo_image_surface_get_width(surface_);
  const int h = cairo_image_surface_get_height(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (data[y * stride + 4 * x + 3] != 0) return false;
    }
  }
  return true;
}

void ProbeCanvas::WritePng(const std::string& path) const { ui::WriteSurfacePng(surface_, path); }

StandInAssets::StandInAssets() : previous_(ui::AssetDirectory()) {
  char pattern[] = "/tmp/lumitrove-design-XXXXXX";
  dir_ = mkdtemp(pattern);
  std::filesystem::create_directories(dir_ + "/assets/images");
  ui::SetAssetDirectory(dir_);
  // Images cached from the former directory could otherwise be served under the same names.
  ui::ImageCache::Instance().Clear();
}

StandInAssets::~StandInAssets() {
  ui::ImageCache::Instance().Clear();
  ui::SetAssetDirectory(previous_);
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

// Only the file is written and the image cache is left alone, so put an image before its first
// use.
void StandInAssets::Put(const std::string& name, int width, int height, ui::Color color,
                        const std::vector<Patch>& patches) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // Set once for the background and the patches, so translucent colours reach the file as given.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, color.r(), color.g(), color.b(), color.a());
  cairo_paint(cr);
  for (const Patch& p : patches) {
    cairo_set_source_rgba(cr, p.color.r(), p.color.g(), p.color.b(), p.color.a());
    cairo_rectangle(cr, p.rect.left, p.rect.top, p.rect.width(), p.rect.height());
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  ui::WriteSurfacePng(surface, dir_ + "/assets/images/" + name + ".png");
  cairo_surface_destroy(surface);
}

// The tolerance is inclusive and applies to each channel alone, alpha included: at 2, a difference
// of 2 in all four passes and 3 in one fails.
bool Near(ui::Color a, ui::Color b, int tolerance) {
  return std::abs(a.alpha() - b.alpha()) <= tolerance && std::abs(a.red() - b.red()) <= tolerance &&
         std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace lumitrove::app::testing

namespace lumitrove::ui {
// Stands in the namespace of Color because gtest finds PrintTo by argument-dependent lookup.
void PrintTo(Color color, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", color.argb());
  *os << text;
}
}  // namespace lumitrove::ui
