/*
 * Derives a colour scheme from one seed colour, blends two themes and hands a theme down the tree.
 * FromSeed passes the seed through Tone, which converts it to hue, saturation and lightness,
 * replaces the lightness and converts back. AnimatedTheme wraps its child in a new Theme for each
 * value its builder receives, and Theme::Of reads the nearest Theme from below.
 */
#include "ui/toolkit/widgets/theme.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/text/text_widget.h"

namespace lumitrove::ui {
namespace {

struct Hsl {
  double h, s, l;
};

// All three results lie in 0 .. 1, the hue as a fraction of a full turn. 0xFF087F75 gives a hue of
// about 0.486, a saturation of 0.881 and a lightness of 0.265.
Hsl ToHsl(Color c) {
  const double r = c.r(), g = c.g(), b = c.b();
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double l = (max + min) / 2;
  // A grey has no hue, and going on would divide by a zero `d`.
  if (max == min) return {0, 0, l};
  const double d = max - min;
  const double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  double h;
  if (max == r) {
    // Between red and magenta the quotient is negative; adding 6 keeps the hue from falling below
    // 0.
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (max == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h / 6, s, l};
}

Color FromHsl(Hsl v) {
  auto hue = [](double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  double r, g, b;
  if (v.s == 0) {
    r = g = b = v.l;
  } else {
    // `q` is the largest channel and `p` the smallest. With hue 0.486, saturation 0.881 and
    // lightness 0.35 they are 0.659 and 0.041, which gives red 11, green 168 and blue 155.
    const double q = v.l < 0.5 ? v.l * (1 + v.s) : v.l + v.s - v.l * v.s;
    const double p = 2 * v.l - q;
    r = hue(p, q, v.h + 1.0 / 3);
    g = hue(p, q, v.h);
    b = hue(p, q, v.h - 1.0 / 3);
  }
  auto ch = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return Color::FromArgb(255, ch(r), ch(g), ch(b));
}

// The result is opaque whatever the seed's alpha, and a grey seed stays grey because its
// saturation of 0 scales to 0.
Color Tone(Color seed, double lightness, double saturation_scale = 1) {
  Hsl h = ToHsl(seed);
  h.l = lightness;
  h.s = std::clamp(h.s * saturation_scale, 0.0, 1.0);
  return FromHsl(h);
}

}  // namespace

ColorScheme ColorScheme::FromSeed(Color seed, Brightness brightness) {
  ColorScheme s;
  s.brightness = brightness;
  const bool dark = brightness == Brightness::kDark;
  s.primary = Tone(seed, dark ? 0.75 : 0.35);
  s.on_primary = Tone(seed, dark ? 0.15 : 0.98);
  s.secondary = Tone(seed, dark ? 0.7 : 0.4, 0.5);
  s.on_secondary = Tone(seed, dark ? 0.15 : 0.98, 0.5);
  s.surface = Tone(seed, dark ? 0.06 : 0.98, 0.2);
  s.on_surface = Tone(seed, dark ? 0.92 : 0.1, 0.1);
  // The error pair ignores the seed, so it depends on the brightness alone.
  s.error = dark ? Color(0xFFFFB4AB) : Color(0xFFBA1A1A);
  s.on_error = dark ? Color(0xFF690005) : Color(0xFFFFFFFF);
  s.outline = Tone(seed, dark ? 0.55 : 0.45, 0.2);
  return s;
}

ThemeData Lerp(const ThemeData& a, const ThemeData& b, double t) {
  // Whatever is not blended below switches in one step, to `b` from t = 0.5 on.
  ThemeData d = t < 0.5 ? a : b;
  auto c = [t](Color x, Color y) { return Color::Lerp(x, y, t); };
  d.color_scheme.primary = c(a.color_scheme.primary, b.color_scheme.primary);
  d.color_scheme.on_primary = c(a.color_scheme.on_primary, b.color_scheme.on_primary);
  d.color_scheme.secondary = c(a.color_scheme.secondary, b.color_scheme.secondary);
  d.color_scheme.on_secondary = c(a.color_scheme.on_secondary, b.color_scheme.on_secondary);
  d.color_scheme.surface = c(a.color_scheme.surface, b.color_scheme.surface);
  d.color_scheme.on_surface = c(a.color_scheme.on_surface, b.color_scheme.on_surface);
  d.color_scheme.error = c(a.color_scheme.error, b.color_scheme.error);
  d.color_scheme.outline = c(a.color_scheme.outline, b.color_scheme.outline);
  d.scaffold_background = c(a.scaffold_background, b.scaffold_background);
  d.selection.cursor = c(a.selection.cursor, b.selection.cursor);
  d.selection.selection = c(a.selection.selection, b.selection.selection);
  d.input.border = c(a.input.border, b.input.border);
  d.input.focused_border = c(a.input.focused_border, b.input.focused_border);
  // With a colour at one end only there is nothing to blend, so the nearer end's value, set or
  // empty, stands.
  if (a.snack_bar.background && b.snack_bar.background) {
    d.snack_bar.background = c(*a.snack_bar.background, *b.snack_bar.background);
  }
  if (a.input.fill && b.input.fill) d.input.fill = c(*a.input.fill, *b.input.fill);
  if (a.input.muted && b.input.muted) d.input.muted = c(*a.input.muted, *b.input.muted);
  return d;
}

const ThemeData& Theme::Of(BuildContext& context) {
  static const ThemeData kDefaults;
  const Theme* t = context.DependOn<Theme>();
  return t ? t->data : kDefaults;
}

WidgetRef AnimatedTheme::Build(BuildContext&) const {
  // The builder runs after this call has returned, so it holds its own copy of the child rather
  // than `this`.
  WidgetRef c = child;
  return AnimatedValue<ThemeData>{
      .value = data,
      .duration = duration,
      .curve = curve,
      .builder = [c](BuildContext&, const ThemeData& d) -> WidgetRef {
        TextStyle base = d.text_theme.body_medium;
        // The theme's family replaces any that the body style names, whereas a colour set there is
        // kept.
        base.family = d.font_family;
        if (!base.color) base.color = d.color_scheme.on_surface;
        return Theme{
            .data = d,
            .child = DefaultTextStyle{
                .style = base, .child = IconTheme{.color = d.color_scheme.on_surface, .child = c}}};
      }};
}

}  // namespace lumitrove::ui
