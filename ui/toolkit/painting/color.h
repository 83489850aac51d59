#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumitrove::ui {

// A colour as one 32-bit ARGB value, alpha first (0xAARRGGBB), the form in which every colour
// of the interface is written down.
class Color {
 public:
  constexpr Color() = default;
  constexpr explicit Color(uint32_t argb) : argb_(argb) {}
  static constexpr Color FromArgb(int alpha, int red, int green, int blue) {
    return Color((Channel(alpha) << 24) | (Channel(red) << 16) | (Channel(green) << 8) |
                 Channel(blue));
  }

  constexpr uint32_t argb() const { return argb_; }
  constexpr int alpha() const { return (argb_ >> 24) & 0xFF; }
  constexpr int red() const { return (argb_ >> 16) & 0xFF; }
  constexpr int green() const { return (argb_ >> 8) & 0xFF; }
  constexpr int blue() const { return argb_ & 0xFF; }
  constexpr double opacity() const { return alpha() / 255.0; }

  constexpr Color WithAlpha(int alpha) const {
    return Color((argb_ & 0x00FFFFFF) | (Channel(alpha) << 24));
  }
  // "c at a": the same colour with its alpha replaced by `opacity` (0 to 1), rounded to the
  // nearest of the 256 steps.
  Color WithOpacity(double opacity) const {
    return WithAlpha(static_cast<int>(std::lround(Clamp01(opacity) * 255.0)));
  }

  // "c over b": this colour composited source-over onto `below`. An opaque `below` gives an
  // opaque result.
  constexpr Color Over(Color below) const {
    const int a = alpha();
    if (a == 0) return below;
    if (a == 255) return *this;
    const int inverse = 255 - a;
    if (below.alpha() == 255) {
      return FromArgb(255, (a * red() + inverse * below.red()) / 255,
                      (a * green() + inverse * below.green()) / 255,
                      (a * blue() + inverse * below.blue()) / 255);
    }
    const int below_weight = below.alpha() * inverse / 255;
    const int out_alpha = a + below_weight;
    return FromArgb(out_alpha, (red() * a + below.red() * below_weight) / out_alpha,
                    (green() * a + below.green() * below_weight) / out_alpha,
                    (blue() * a + below.blue() * below_weight) / out_alpha);
  }

  // Each channel moved the fraction `t` (0 to 1) of the way from `from` to `to`.
  static Color Lerp(Color from, Color to, double t) {
    const double f = Clamp01(t);
    auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    return FromArgb(mix(from.alpha(), to.alpha()), mix(from.red(), to.red()),
                    mix(from.green(), to.green()), mix(from.blue(), to.blue()));
  }

  // Channels as cairo takes them, 0 to 1.
  constexpr double r() const { return red() / 255.0; }
  constexpr double g() const { return green() / 255.0; }
  constexpr double b() const { return blue() / 255.0; }
  constexpr double a() const { return opacity(); }

  friend constexpr bool operator==(Color, Color) = default;

 private:
  static constexpr uint32_t Channel(int value) {
    return static_cast<uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
  static constexpr double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

  uint32_t argb_ = 0;
};

inline constexpr Color kWhite(0xFFFFFFFF);
inline constexpr Color kBlack(0xFF000000);

// How light a colour looks, 0 (black) to 1 (white), from its linearised sRGB channels with the
// eye's weights; alpha is ignored.
inline double RelativeLuminance(Color c) {
  const auto linear = [](int channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// How far two opaque colours stand apart, from 1 (the same) to 21 (black and white), whichever
// is the lighter. Text needs 4.5 against what is behind it, large text and icons 3.
inline double ContrastRatio(Color a, Color b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace lumitrove::ui
