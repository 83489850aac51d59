#include "app/design/assets/raster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumitrove::assets {

Rgb Mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Screen(Rgb a, Rgb b) {
  return {1 - (1 - a.r) * (1 - b.r), 1 - (1 - a.g) * (1 - b.g), 1 - (1 - a.b) * (1 - b.b)};
}

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
float Smoothstep(float e0, float e1, float v) {
  const float t = Clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

Field::Field(int width, int height, float fill)
    : width_(width), height_(height), v_(static_cast<size_t>(width) * height, fill) {}

float Field::Sample(float x, float y) const {
  x = std::clamp(x, 0.f, width_ - 1.f);
  y = std::clamp(y, 0.f, height_ - 1.f);
  const int x0 = std::min(static_cast<int>(x), width_ - 2 < 0 ? 0 : width_ - 2);
  const int y0 = std::min(static_cast<int>(y), height_ - 2 < 0 ? 0 : height_ - 2);
  const int x1 = std::min(x0 + 1, width_ - 1);
  const int y1 = std::min(y0 + 1, height_ - 1);
  const float fx = x - x0, fy = y - y0;
  const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
  const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
  return top + (bottom - top) * fy;
}

Image::Image(int width, int height)
    : width_(width), height_(height), px_(static_cast<size_t>(width) * height * 4, 0.f) {}

void Image::Blend(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  alpha = Clamp01(alpha);
  if (alpha <= 0) return;
  float* p = &px_[Index(x, y)];
  const float keep = 1 - alpha;
  p[0] = c.r * alpha + p[0] * keep;
  p[1] = c.g * alpha + p[1] * keep;
  p[2] = c.b * alpha + p[2] * keep;
  p[3] = alpha + p[3] * keep;
}

void Image::BlendUnder(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  alpha = Clamp01(alpha);
  if (alpha <= 0) return;
  float* p = &px_[Index(x, y)];
  const float through = alpha * (1 - p[3]);
  p[0] += c.r * through;
  p[1] += c.g * through;
  p[2] += c.b * through;
  p[3] += through;
}

void Image::Glow(int x, int y, Rgb c, float k) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  float* p = &px_[Index(x, y)];
  const float a = p[3];
  if (a <= 0) return;
  for (int i = 0; i < 3; ++i) {
    const float straight = p[i] / a;
    const float add = (&c.r)[i] * Clamp01(k);
    p[i] = (1 - (1 - straight) * (1 - add)) * a;
  }
}

void Image::Fade(int x, int y, float k) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  float* p = &px_[Index(x, y)];
  k = Clamp01(k);
  for (int i = 0; i < 4; ++i) p[i] *= k;
}

Rgb Image::color(int x, int y) const {
  const float* p = &px_[Index(x, y)];
  if (p[3] <= 0) return {};
  return {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
}

void Image::PaintCairo(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(Clamp01(v) * 255.f)); };
  for (int y = 0; y < height_; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width_; ++x) {
      const float* p = &px_[Index(x, y)];
      row[x] = (byte(p[3]) << 24) | (byte(p[0]) << 16) | (byte(p[1]) << 8) | byte(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  for (int y = 0; y < height_; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width_; ++x) {
      float* p = &px_[Index(x, y)];
      p[0] = ((row[x] >> 16) & 0xFF) / 255.f;
      p[1] = ((row[x] >> 8) & 0xFF) / 255.f;
      p[2] = (row[x] & 0xFF) / 255.f;
      p[3] = (row[x] >> 24) / 255.f;
    }
  }
  cairo_surface_destroy(surface);
}

bool Image::WritePng(const std::string& path, uint32_t seed) const {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height_; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width_; ++x) {
      const float* p = &px_[Index(x, y)];
      // Triangular dither of one step keeps wide soft gradients from banding.
      const float d = HashUnit(x, y, seed) - HashUnit(x, y, seed + 7);
      auto q = [d](float v) {
        return static_cast<uint32_t>(std::clamp(std::lround(Clamp01(v) * 255.f + d), 0L, 255L));
      };
      const uint32_t a = q(p[3]);
      uint32_t r = q(p[0]), g = q(p[1]), b = q(p[2]);
      r = std::min(r, a);
      g = std::min(g, a);
      b = std::min(b, a);
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

namespace {

void CornerArc(cairo_t* cr, double cx, double cy, double rx, double ry, double a0, double a1) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, std::max(rx, 1e-3), std::max(ry, 1e-3));
  cairo_arc(cr, 0, 0, 1, a0, a1);
  cairo_restore(cr);
}

void BoxBlurLine(const float* in, float* out, int n, int stride, int radius) {
  if (radius <= 0) {
    for (int i = 0; i < n; ++i) out[i * stride] = in[i * stride];
    return;
  }
  const float inv = 1.f / (2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += in[std::clamp(i, 0, n - 1) * stride];
  for (int i = 0; i < n; ++i) {
    out[i * stride] = static_cast<float>(sum) * inv;
    const int add = std::min(i + radius + 1, n - 1);
    const int sub = std::max(i - radius, 0);
    sum += in[add * stride] - in[sub * stride];
  }
}

}  // namespace

Field Rasterize(int width, int height, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Field f(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) f.at(x, y) = data[y * stride + x] / 255.f;
  }
  cairo_surface_destroy(surface);
  return f;
}

void RoundedRectPath(cairo_t* cr, const ui::Rect& r, double rx, double ry) {
  constexpr double kPi = std::numbers::pi;
  rx = std::min(rx, r.width() / 2);
  ry = std::min(ry, r.height() / 2);
  cairo_new_sub_path(cr);
  CornerArc(cr, r.right - rx, r.top + ry, rx, ry, -kPi / 2, 0);
  CornerArc(cr, r.right - rx, r.bottom - ry, rx, ry, 0, kPi / 2);
  CornerArc(cr, r.left + rx, r.bottom - ry, rx, ry, kPi / 2, kPi);
  CornerArc(cr, r.left + rx, r.top + ry, rx, ry, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

Field RoundedRectMask(int width, int height, const ui::Rect& rect, double rx, double ry) {
  return Rasterize(width, height, [&](cairo_t* cr) {
    RoundedRectPath(cr, rect, rx, ry);
    cairo_fill(cr);
  });
}

Field EllipseMask(int width, int height, const ui::Rect& b) {
  return Rasterize(width, height, [&](cairo_t* cr) {
    CornerArc(cr, (b.left + b.right) / 2, (b.top + b.bottom) / 2, b.width() / 2, b.height() / 2, 0,
              2 * std::numbers::pi);
    cairo_fill(cr);
  });
}

Field Blur(const Field& field, float sigma) {
  const int w = field.width(), h = field.height();
  // Three box passes of this width approximate a Gaussian of sigma.
  const int radius = std::max(0, static_cast<int>(std::lround(std::sqrt(sigma * sigma + 1) - 0.5)));
  Field a = field, b(w, h);
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      BoxBlurLine(&a.values()[static_cast<size_t>(y) * w], &b.values()[static_cast<size_t>(y) * w],
                  w, 1, radius);
    }
    std::swap(a, b);
  }
  for (int pass = 0; pass < 3; ++pass) {
    for (int x = 0; x < w; ++x) BoxBlurLine(&a.values()[x], &b.values()[x], h, w, radius);
    std::swap(a, b);
  }
  return a;
}

Field Pillow(const Field& mask, float depth) {
  Field soft = Blur(mask, depth / 2);
  Field out(mask.width(), mask.height());
  for (size_t i = 0; i < out.values().size(); ++i) {
    const float inside = Smoothstep(0.5f, 1.f, soft.values()[i]);
    // A rounded shoulder: steep at the edge, flat on top.
    out.values()[i] = std::sqrt(inside) * mask.values()[i];
  }
  return out;
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

float HashUnit(uint32_t x, uint32_t y, uint32_t seed) {
  return (Hash(x, y, seed) & 0xFFFFFF) / static_cast<float>(0x1000000);
}

float Noise(float x, float y, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float dx = x - fx, dy = y - fy;
  auto grad = [seed](int cx, int cy, float px, float py) {
    const uint32_t h = Hash(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed);
    const float angle = (h & 0xFFFF) * (2 * std::numbers::pi_v<float> / 65536.f);
    return std::cos(angle) * px + std::sin(angle) * py;
  };
  const float u = dx * dx * dx * (dx * (dx * 6 - 15) + 10);
  const float v = dy * dy * dy * (dy * (dy * 6 - 15) + 10);
  const float n00 = grad(ix, iy, dx, dy);
  const float n10 = grad(ix + 1, iy, dx - 1, dy);
  const float n01 = grad(ix, iy + 1, dx, dy - 1);
  const float n11 = grad(ix + 1, iy + 1, dx - 1, dy - 1);
  const float top = n00 + (n10 - n00) * u;
  const float bottom = n01 + (n11 - n01) * u;
  return (top + (bottom - top) * v) * 1.41f;
}

float Fbm(float x, float y, int octaves, uint32_t seed, float gain) {
  float sum = 0, amplitude = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * Noise(x, y, seed + i * 101);
    norm += amplitude;
    amplitude *= gain;
    // Rotate between octaves so the grid never lines up.
    const float nx = 1.6f * x - 1.2f * y + 17.3f;
    const float ny = 1.2f * x + 1.6f * y - 9.1f;
    x = nx;
    y = ny;
  }
  return sum / norm;
}

CellSample Cells(float x, float y, uint32_t seed) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  CellSample s{9, 9, 0};
  for (int oy = -1; oy <= 1; ++oy) {
    for (int ox = -1; ox <= 1; ++ox) {
      const uint32_t cx = static_cast<uint32_t>(ix + ox), cy = static_cast<uint32_t>(iy + oy);
      const float px = ix + ox + HashUnit(cx, cy, seed);
      const float py = iy + oy + HashUnit(cx, cy, seed + 1);
      const float d = std::hypot(px - x, py - y);
      if (d < s.f1) {
        s.f2 = s.f1;
        s.f1 = d;
        s.id = Hash(cx, cy, seed + 2);
      } else if (d < s.f2) {
        s.f2 = d;
      }
    }
  }
  return s;
}

Lit Light(const Field& h, int x, int y, float strength, float shininess) {
  const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, h.width() - 1);
  const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h.height() - 1);
  const float gx = (h.at(x1, y) - h.at(x0, y)) * strength;
  const float gy = (h.at(x, y1) - h.at(x, y0)) * strength;
  // Normal of the surface z = height, and a light from the upper left, slightly in front.
  float nx = -gx, ny = -gy, nz = 1;
  const float nl = 1 / std::sqrt(nx * nx + ny * ny + nz * nz);
  nx *= nl;
  ny *= nl;
  nz *= nl;
  constexpr float lx = -0.45f, ly = -0.62f, lz = 0.64f;
  const float diffuse = std::max(0.f, nx * lx + ny * ly + nz * lz);
  // Half vector between the light and a viewer straight above.
  const float hx = lx, hy = ly, hz = lz + 1;
  const float hl = 1 / std::sqrt(hx * hx + hy * hy + hz * hz);
  const float nh = std::max(0.f, (nx * hx + ny * hy + nz * hz) * hl);
  return {diffuse, std::pow(nh, shininess), nx, ny};
}

}  // namespace lumitrove::assets
