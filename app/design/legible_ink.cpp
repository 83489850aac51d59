/*
 * Chooses ink colours by measuring contrast ratios against the colour behind them. Some functions
 * keep a wanted colour or swap it for another, one walks a red toward black or white, and one
 * samples a gradient before deciding. They hold no state, so the result depends on the arguments
 * alone.
 */
#include "app/design/legible_ink.h"

#include <algorithm>

namespace lumitrove::app {
namespace {

using ui::Color;

constexpr Color kAppRed(0xFFDF5A3F);
// What body text needs against what is behind it.
constexpr double kTextContrast = 4.5;

// The fallback is returned without being measured, so the caller has to supply one that reads.
Color ReadableOr(Color wanted, Color fallback, const AppPalette& palette) {
  if (palette.tactile) return wanted;
  return ui::ContrastRatio(wanted, palette.surface) >= kTextContrast ? wanted : fallback;
}

// The colour at `t` (0 to 1) along evenly spaced stops.
Color Along(const std::vector<Color>& stops, double t) {
  if (stops.size() == 1) return stops.front();
  const double at = t * static_cast<double>(stops.size() - 1);
  // At `t` 1 the index would be the last stop, which has no successor; the cap keeps the last pair
  // with a fraction of 1. With three stops, 0.75 gives 1.5, halfway from stop 1 to stop 2.
  const size_t i = std::min(static_cast<size_t>(at), stops.size() - 2);
  return Color::Lerp(stops[i], stops[i + 1], at - static_cast<double>(i));
}

}  // namespace

Color AccentInk(const AppPalette& palette, const ui::ColorScheme& scheme) {
  return ReadableOr(palette.accent, scheme.primary, palette);
}

Color DangerInkOn(Color ground, double ratio) {
  const Color far_end =
      ui::ContrastRatio(ui::kBlack, ground) > ui::ContrastRatio(ui::kWhite, ground) ? ui::kBlack
                                                                                    : ui::kWhite;
  constexpr int kSteps = 20;
  for (int step = 0; step < kSteps; ++step) {
    const Color red = Color::Lerp(kAppRed, far_end, static_cast<double>(step) / kSteps);
    if (ui::ContrastRatio(red, ground) >= ratio) return red;
  }
  // The loop ends at 19/20 of the way, so the pure end colour comes back here even if it misses
  // `ratio`.
  return far_end;
}

Color KnobInkOn(const AppPalette& palette, Color track) {
  return ui::ContrastRatio(palette.ink, track) >= ui::ContrastRatio(palette.background, track)
             ? palette.ink
             : palette.background;
}

Color LabelInkOn(const std::vector<Color>& fills) {
  if (fills.empty()) return ui::kWhite;
  constexpr int kSteps = 16;
  double white = 21, black = 21;
  for (int i = 0; i <= kSteps; ++i) {
    const Color fill = Along(fills, 0.25 + 0.5 * i / kSteps);
    white = std::min(white, ui::ContrastRatio(ui::kWhite, fill));
    black = std::min(black, ui::ContrastRatio(ui::kBlack, fill));
  }
  return black > white ? ui::kBlack : ui::kWhite;
}

}  // namespace lumitrove::app
