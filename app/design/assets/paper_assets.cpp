// Paper: watercolour washes on cold-pressed paper with pencil outlines, a painted power button
// and a grainy cream page.
#include <cmath>
#include <numbers>

#include "app/design/assets/asset_catalog.h"

namespace lumitrove::assets {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr Rgb kPaper = Hex(0xFBF1DC);
constexpr Rgb kWhitePaper = Hex(0xFDFBF4);
constexpr Rgb kGraphite = Hex(0x4F4A42);

// Cold-pressed paper: a gentle tooth and a few long fibres.
float Tooth(float x, float y, uint32_t seed) {
  const float tooth = Fbm(x / 5.f, y / 5.f, 3, seed);
  const float fibre = std::pow(1 - std::abs(Noise(x / 40.f, y / 3.f, seed + 3)), 18.f);
  return 0.8f * tooth + 0.4f * FineDetail(3) * fibre;
}

// A watercolour wash over `mask`: pigment pools at the edge of the wash, granulates in the
// paper's tooth and blooms where the water sat longer.
void Wash(Image& img, const Field& region, Rgb pigment, float strength, uint32_t seed) {
  const int w = img.width(), h = img.height();
  Field wet(w, h);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      wet.at(x, y) = region.at(x, y) + 0.22f * Fbm(x / 90.f, y / 90.f, 4, seed);
    }
  }
  const Field spread = Blur(wet, 3);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      if (img.alpha(x, y) <= 0) continue;
      const float inside = Smoothstep(0.45f, 0.55f, spread.at(x, y));
      if (inside <= 0) continue;
      const float edge = std::exp(-std::pow((spread.at(x, y) - 0.53f) / 0.05f, 2.f));
      const float bloom = Smoothstep(0.1f, 0.5f, Fbm(x / 160.f, y / 140.f, 3, seed + 5));
      const float granule = FineDetail(3) * Fbm(x / 3.f, y / 3.f, 2, seed + 7);
      const float density =
          strength * inside * (0.72f + 0.45f * edge - 0.25f * bloom + 0.12f * granule);
      // Pigment multiplies into the paper.
      const Rgb paper = img.color(x, y);
      const Rgb stained{paper.r * (1 - density * (1 - pigment.r)),
                        paper.g * (1 - density * (1 - pigment.g)),
                        paper.b * (1 - density * (1 - pigment.b))};
      img.Blend(x, y, stained, 1);
    }
  }
}

// A loose pencil line around a rounded rectangle, drawn twice with a slight wobble.
void PencilOutline(Image& img, const ui::Rect& rect, double radius, double width, uint32_t seed) {
  img.PaintCairo([&](cairo_t* cr) {
    for (int pass = 0; pass < 2; ++pass) {
      const double jitter = width * (pass ? 1.4 : 0.6);
      cairo_new_path(cr);
      constexpr int kSteps = 400;
      const ui::Rect r = rect.Inflate(pass ? -width : 0);
      const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
      const double straight_w = r.width() - 2 * rr, straight_h = r.height() - 2 * rr;
      const double perimeter = 2 * (straight_w + straight_h) + 2 * kPi * rr;
      for (int i = 0; i <= kSteps; ++i) {
        double d = perimeter * i / kSteps;
        double x, y;
        auto corner = [&](double cx, double cy, double a0) {
          const double a = a0 + d / rr;
          x = cx + rr * std::cos(a);
          y = cy + rr * std::sin(a);
        };
        if (d < straight_w) {
          x = r.left + rr + d, y = r.top;
        } else if ((d -= straight_w) < kPi / 2 * rr) {
          corner(r.right - rr, r.top + rr, -kPi / 2);
        } else if ((d -= kPi / 2 * rr) < straight_h) {
          x = r.right, y = r.top + rr + d;
        } else if ((d -= straight_h) < kPi / 2 * rr) {
          corner(r.right - rr, r.bottom - rr, 0);
        } else if ((d -= kPi / 2 * rr) < straight_w) {
          x = r.right - rr - d, y = r.bottom;
        } else if ((d -= straight_w) < kPi / 2 * rr) {
          corner(r.left + rr, r.bottom - rr, kPi / 2);
        } else if ((d -= kPi / 2 * rr) < straight_h) {
          x = r.left, y = r.bottom - rr - d;
        } else {
          d -= straight_h;
          corner(r.left + rr, r.top + rr, kPi);
        }
        x += jitter * Noise(i / 23.f, pass * 7.f, seed);
        y += jitter * Noise(i / 23.f, pass * 7.f + 3, seed);
        if (i == 0) {
          cairo_move_to(cr, x, y);
        } else {
          cairo_line_to(cr, x, y);
        }
      }
      cairo_set_line_width(cr, width * (pass ? 0.7 : 1));
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_set_source_rgba(cr, kGraphite.r, kGraphite.g, kGraphite.b, pass ? 0.32 : 0.5);
      cairo_stroke(cr);
    }
  });
}

// How deep a sheet's wash and grain go. Texts in dark inks sit on every sheet but the power
// button, so those sheets take a pale wash on calm paper.
struct SheetTone {
  float wash;         // pigment strength
  float paper;        // paper brightness ...
  float tooth_depth;  // ... and how much the grain adds to it
};
constexpr SheetTone kTextSheet{0.26f, 0.99f, 0.025f};
constexpr SheetTone kPowerSheet{0.8f, 0.975f, 0.035f};

// A sheet of `paper` with a deckled edge filling `rect`, a wash of `pigment` and a pencil
// outline; the paper's grain shows through everything.
void DrawPaperSheet(Image& img, const ui::Rect& rect, double radius, Rgb paper, Rgb pigment,
                    bool round, const SheetTone& tone, uint32_t seed) {
  const int w = img.width(), h = img.height();
  const Field shape = round ? EllipseMask(w, h, rect) : RoundedRectMask(w, h, rect, radius, radius);
  const Field soft = Blur(shape, 5);
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      const float deckle = soft.at(x, y) + 0.25f * Fbm(x / 9.f, y / 9.f, 3, seed) * 4 *
                                               soft.at(x, y) * (1 - soft.at(x, y));
      const float alpha = Smoothstep(0.4f, 0.6f, deckle);
      if (alpha <= 0) continue;
      const float t = Tooth(x, y, seed + 1);
      img.Blend(x, y, Scale(paper, tone.paper + tone.tooth_depth * t), alpha);
    }
  }
  const double s = std::min(rect.width(), rect.height());
  const ui::Rect inner = rect.Inflate(-s * 0.07);
  const Field region =
      round ? EllipseMask(w, h, inner) : RoundedRectMask(w, h, inner, radius * 0.8, radius * 0.8);
  Wash(img, region, pigment, tone.wash, seed + 11);
  // Light hatching in one corner, as if the wash had been shaded with a pencil.
  img.PaintCairo([&](cairo_t* cr) {
    cairo_set_line_width(cr, s * 0.004);
    cairo_set_source_rgba(cr, kGraphite.r, kGraphite.g, kGraphite.b, 0.16);
    for (int i = 0; i < 14; ++i) {
      const double x0 = inner.right - s * (0.08 + 0.028 * i);
      cairo_move_to(cr, x0, inner.bottom - s * 0.04);
      cairo_line_to(cr, x0 + s * 0.14, inner.bottom - s * 0.26);
    }
    cairo_stroke(cr);
  });
  if (round) {
    img.PaintCairo([&](cairo_t* cr) {
      for (int pass = 0; pass < 2; ++pass) {
        cairo_new_path(cr);
        const double cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
        const double r = s * (0.43 - 0.012 * pass);
        for (int i = 0; i <= 360; ++i) {
          const double a = i * kPi / 180 + pass;
          const double rr = r + s * 0.006 * Noise(i / 20.f, pass * 5.f, seed);
          i == 0 ? cairo_move_to(cr, cx + rr * std::cos(a), cy + rr * std::sin(a))
                 : cairo_line_to(cr, cx + rr * std::cos(a), cy + rr * std::sin(a));
        }
        cairo_set_line_width(cr, s * (pass ? 0.006 : 0.009));
        cairo_set_source_rgba(cr, kGraphite.r, kGraphite.g, kGraphite.b, pass ? 0.3 : 0.5);
        cairo_stroke(cr);
      }
    });
  } else {
    PencilOutline(img, inner.Inflate(-s * 0.02), radius * 0.7, s * 0.008, seed + 13);
  }
  DropShadow(img, shape, s * 0.004f, s * 0.012f, s * 0.02f, Hex(0x5A4A32), 0.22f);
}

void PaperSprite(std::vector<AssetJob>& jobs, const std::string& name, Rgb pigment, uint32_t seed,
                 bool round = false, Rgb paper = kPaper) {
  jobs.push_back({name, 1254, 1254, [=](Image& img) {
                    const ui::Rect r = SpriteRectOf(name);
                    DrawPaperSheet(img, r, r.width() * 0.09, paper, pigment, round,
                                   round ? kPowerSheet : kTextSheet, seed);
                  }});
}

void DrawPaperPage(Image& img) {
  const int w = img.width(), h = img.height();
  for (int y = 0; y < h; y += PixelStep()) {
    for (int x = 0; x < w; x += PixelStep()) {
      img.Blend(x, y, Scale(Hex(0xF8EBD1), 0.975f + 0.035f * Tooth(x, y, 81)), 1);
    }
  }
  // Faint washes drifting in from two corners; the top one stays pale under the hero's texts.
  Wash(img, Blur(EllipseMask(w, h, {-520, -460, w * 0.7, h * 0.36}), 120), Hex(0xCAD4B8), 0.2f, 83);
  Wash(img, Blur(EllipseMask(w, h, {w * 0.35, h * 0.7, w + 500.0, h + 480.0}), 120), Hex(0xF2C7B0),
       0.35f, 85);
}

}  // namespace

void AddPaperAssets(std::vector<AssetJob>& jobs) {
  // Blue pigment over the cream paper comes out a grey-green that reads as a disabled control,
  // and this sheet dresses the main buttons and every other row: it is washed on white paper.
  PaperSprite(jobs, "paper-blue", Hex(0x6FA8DE), 91, /*round=*/false, kWhitePaper);
  PaperSprite(jobs, "paper-mint", Hex(0xCEDEC2), 92);
  PaperSprite(jobs, "paper-panel", Hex(0xF6D6B8), 93);
  PaperSprite(jobs, "paper-power", Hex(0xCAD9BC), 94, /*round=*/true);
  jobs.push_back({"paper-background", 1080, 1600, DrawPaperPage, kPageDivisor});
}

}  // namespace lumitrove::assets
