#include "ui/toolkit/tools/contrast_check.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ui/toolkit/painting/canvas.h"

namespace lumitrove::ui::contrast {
namespace {

// Marked and under pictures differing by more than this in a channel mark a glyph pixel; less
// is the rounding of two paints of the same tree.
constexpr int kGlyphThreshold = 6;
// Fewer glyph pixels than this: the text is covered, clipped away or empty.
constexpr int kFewestGlyphPixels = 4;
// How far, in a channel, a marked pixel may lie off the line from the under pixel to the marker
// and still count as the marker painted straight over it: the rounding of two paints.
constexpr double kOpenResidual = 2.0 / 255;
// A glyph pixel under a layer is read where the marker shows at least this much through it (a
// faint shadow); under more (an overlay's rim or body) the text is not what is seen there.
constexpr double kSeenThrough = 0.8;
// A text showing less of its ink than this is mostly covered: like a text under a barrier.
constexpr double kLeastSeenShare = 0.5;

std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(by, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool ParseNumber(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(out);
}

bool ParseColor(const std::string& s, Color& out) {
  if (s.size() != 8) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (end != s.c_str() + s.size()) return false;
  out = Color(static_cast<uint32_t>(v));
  return true;
}

base::Result<ReportedText> ParseText(const std::vector<std::string>& fields) {
  if (fields.size() != 4) return base::Error("a text line needs four fields");
  ReportedText t;
  t.value = fields[1];
  const std::vector<std::string> box = Split(fields[2], ' ');
  double v[4];
  if (box.size() != 4) return base::Error("bad rectangle: " + fields[2]);
  for (int i = 0; i < 4; ++i) {
    if (!ParseNumber(box[i], v[i])) return base::Error("bad rectangle: " + fields[2]);
  }
  t.rect = Rect::FromLTWH(v[0], v[1], v[2], v[3]);
  bool has_color = false;
  for (const std::string& word : Split(fields[3], ' ')) {
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    double number = 0;
    if (name == "color") {
      if (!ParseColor(value, t.color)) return base::Error("bad colour: " + word);
      has_color = true;
    } else if (name == "size" && ParseNumber(value, number)) {
      t.size = number;
    } else if (name == "weight" && ParseNumber(value, number)) {
      t.weight = static_cast<int>(number);
    } else if (name == "opacity" && ParseNumber(value, number)) {
      t.opacity = std::clamp(number, 0.0, 1.0);
    } else if (name == "icon") {
      t.icon = true;
    } else if (name == "inactive") {
      t.inactive = true;
    } else if (name == "ink" && ParseNumber(value, number) && number >= 0) {
      t.ink = number;
    } else if (name == "under-barrier") {
      t.under_barrier = true;
    } else {
      return base::Error("bad style word: " + word);
    }
  }
  if (!has_color) return base::Error("a text line without a colour");
  return t;
}

struct Pixel {
  double r, g, b;  // straight, 0 to 1
};

class Reader {
 public:
  explicit Reader(cairo_surface_t* s)
      : data_(cairo_image_surface_get_data(s)),
        stride_(cairo_image_surface_get_stride(s)),
        width_(cairo_image_surface_get_width(s)),
        height_(cairo_image_surface_get_height(s)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t Raw(int x, int y) const {
    return *reinterpret_cast<const uint32_t*>(data_ + y * stride_ + x * 4);
  }
  Pixel At(int x, int y) const {
    const uint32_t v = Raw(x, y);
    const double a = ((v >> 24) & 0xFF) / 255.0;
    if (a <= 0) return {0, 0, 0};
    return {((v >> 16) & 0xFF) / 255.0 / a, ((v >> 8) & 0xFF) / 255.0 / a, (v & 0xFF) / 255.0 / a};
  }

 private:
  const uint8_t* data_;
  int stride_, width_, height_;
};

double Difference(Pixel a, Pixel b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

Color ToColor(Pixel p) {
  const auto c = [](double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return Color::FromArgb(255, c(p.r), c(p.g), c(p.b));
}

Pixel Mix(Pixel top, double alpha, Pixel below) {
  return {alpha * top.r + (1 - alpha) * below.r, alpha * top.g + (1 - alpha) * below.g,
          alpha * top.b + (1 - alpha) * below.b};
}

// A pixel where the marked and under pictures differ: how much of the marker shows there, and
// whether the marker was painted straight over the under picture (nothing laid over it).
struct Glyph {
  int x, y;
  double coverage;
  bool open;
};

Glyph Classify(int x, int y, Pixel below, Pixel marked) {
  const Pixel marker{kTextMarker.r(), kTextMarker.g(), kTextMarker.b()};
  const Pixel to_marker{marker.r - below.r, marker.g - below.g, marker.b - below.b};
  const Pixel to_marked{marked.r - below.r, marked.g - below.g, marked.b - below.b};
  const double along =
      to_marker.r * to_marked.r + to_marker.g * to_marked.g + to_marker.b * to_marked.b;
  const double length =
      to_marker.r * to_marker.r + to_marker.g * to_marker.g + to_marker.b * to_marker.b;
  const double coverage = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0;
  // In the open the marked pixel lies on the line from the under pixel to the marker; a layer
  // over it (a shadow, the rim of a notice) pulls it off that line.
  const bool open = Difference(marked, Mix(marker, coverage, below)) <= kOpenResidual;
  return {x, y, coverage, open};
}

// The glyph pixel the text covers most fully, near the top of them by how far they stand out of
// the under picture: there the picture shows the ink as it is seen.
const Glyph& MostInked(const std::vector<Glyph>& glyphs, const Reader& shown, const Reader& under) {
  std::vector<std::pair<double, const Glyph*>> by_ink;
  for (const Glyph& g : glyphs) {
    by_ink.push_back({Difference(shown.At(g.x, g.y), under.At(g.x, g.y)), &g});
  }
  std::sort(by_ink.begin(), by_ink.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return *by_ink[by_ink.size() * 95 / 100].second;
}

}  // namespace

base::Result<Layout> ParseLayout(const std::string& report) {
  Layout layout;
  std::istringstream in(report);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> fields = Split(line, '\t');
    if (fields[0] == "device-scale") {
      if (fields.size() != 2 || !ParseNumber(fields[1], layout.device_scale) ||
          layout.device_scale <= 0) {
        return base::Error("line " + std::to_string(number) + ": bad device scale");
      }
    } else if (fields[0] == "text") {
      auto text = ParseText(fields);
      if (!text.ok())
        return base::Error("line " + std::to_string(number) + ": " + text.error().text());
      layout.texts.push_back(std::move(*text));
    }
  }
  return layout;
}

double RequiredContrast(const ReportedText& text) {
  const bool large = text.size >= 24 || (text.size >= 18.66 && text.weight >= 700);
  return large || text.icon ? 3.0 : 4.5;
}

Measurement Measure(const ReportedText& text, double device_scale, const Pictures& pictures,
                    const std::vector<Rect>& later) {
  Measurement m;
  m.required = RequiredContrast(text);
  const Reader shown(pictures.shown), under(pictures.under), marked(pictures.marked);
  const int x0 = std::max(0, static_cast<int>(std::floor(text.rect.left * device_scale)));
  const int y0 = std::max(0, static_cast<int>(std::floor(text.rect.top * device_scale)));
  const int x1 =
      std::min(under.width(), static_cast<int>(std::ceil(text.rect.right * device_scale)));
  const int y1 =
      std::min(under.height(), static_cast<int>(std::ceil(text.rect.bottom * device_scale)));
  std::vector<Rect> over;
  for (const Rect& r : later) {
    if (!r.Intersect(text.rect).IsEmpty()) over.push_back(r);
  }
  const auto painted_over = [&](int x, int y) {
    const Offset at{(x + 0.5) / device_scale, (y + 0.5) / device_scale};
    return std::any_of(over.begin(), over.end(), [&](const Rect& r) { return r.Contains(at); });
  };
  std::vector<Glyph> glyphs;
  double coverage = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (painted_over(x, y)) continue;
      if (Difference(marked.At(x, y), under.At(x, y)) * 255 <= kGlyphThreshold) continue;
      glyphs.push_back(Classify(x, y, under.At(x, y), marked.At(x, y)));
      coverage += glyphs.back().coverage;
    }
  }
  m.glyph_pixels = static_cast<int>(glyphs.size());
  if (m.glyph_pixels < kFewestGlyphPixels) return m;
  if (text.ink > 0) {
    m.seen = std::min(1.0, coverage / (text.ink * device_scale * device_scale * text.opacity));
  }

  std::vector<double> ratios;
  ratios.reserve(glyphs.size());
  if (text.opacity < 0.999) {
    // A group faded as a whole is composited after its texts were, over a background it may
    // hold itself: what it painted over the background is read from the picture.
    const Glyph& q = MostInked(glyphs, shown, under);
    const Pixel s = shown.At(q.x, q.y), u = under.At(q.x, q.y);
    const Pixel delta{s.r - u.r, s.g - u.g, s.b - u.b};
    for (const Glyph& g : glyphs) {
      const Pixel below = under.At(g.x, g.y);
      ratios.push_back(ContrastRatio(
          ToColor({below.r + delta.r, below.g + delta.g, below.b + delta.b}), ToColor(below)));
    }
  } else {
    const Pixel ink{text.color.r(), text.color.g(), text.color.b()};
    // A faint layer pulls a glyph's edge pixels too little off the marker's line to tell: where
    // one lies over some of the text, its edges are left out.
    const bool layered = std::any_of(glyphs.begin(), glyphs.end(), [](const Glyph& g) {
      return !g.open && g.coverage >= kSeenThrough;
    });
    std::vector<Glyph> overlaid;
    for (const Glyph& g : glyphs) {
      if (layered && g.coverage < kSeenThrough) continue;
      if (g.open) {
        const Pixel below = under.At(g.x, g.y);
        ratios.push_back(ContrastRatio(ToColor(Mix(ink, text.color.a(), below)), ToColor(below)));
      } else if (g.coverage >= kSeenThrough) {
        overlaid.push_back(g);
      }
    }
    // Where a faint layer (a shadow) lies over the text, it tints the ink as it tints what is
    // around it: the ink is read from the picture there and laid over each pixel's background
    // as the text's own colour is in the open.
    if (!overlaid.empty()) {
      const Glyph& q = MostInked(overlaid, shown, under);
      const double a = std::max(text.color.a(), 1.0 / 255);
      const Pixel s = shown.At(q.x, q.y), u = under.At(q.x, q.y);
      const Pixel tinted{(s.r - (1 - a) * u.r) / a, (s.g - (1 - a) * u.g) / a,
                         (s.b - (1 - a) * u.b) / a};
      for (const Glyph& g : overlaid) {
        const Pixel below = under.At(g.x, g.y);
        ratios.push_back(ContrastRatio(ToColor(Mix(tinted, a, below)), ToColor(below)));
      }
    }
  }
  if (text.inactive || text.under_barrier || m.seen < kLeastSeenShare || ratios.empty()) {
    m.verdict = Verdict::kExempt;
    if (ratios.empty()) return m;
  }
  std::sort(ratios.begin(), ratios.end());
  m.low = ratios[ratios.size() / 10];
  m.median = ratios[ratios.size() / 2];
  if (m.verdict != Verdict::kExempt) {
    m.verdict = m.low + 1e-9 >= m.required ? Verdict::kPasses : Verdict::kFails;
  }
  return m;
}

base::Result<std::vector<Allowance>> ParseAllowList(const std::string& contents) {
  std::vector<Allowance> list;
  std::istringstream in(contents);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Split(line, '\t');
    Allowance a;
    if (fields.size() != 4 || !ParseColor(fields[0], a.color) || fields[1].empty() ||
        fields[2].empty() || fields[3].empty()) {
      return base::Error("line " + std::to_string(number) +
                         ": want colour<TAB>text<TAB>state glob<TAB>why");
    }
    a.value = fields[1];
    a.states = fields[2];
    a.why = fields[3];
    a.line = number;
    list.push_back(std::move(a));
  }
  return list;
}

bool Allows(const Allowance& allowance, const std::string& state, const ReportedText& text) {
  return allowance.color == text.color && allowance.value == text.value &&
         fnmatch(allowance.states.c_str(), state.c_str(), 0) == 0;
}

std::string AllowLine(const std::string& state, const ReportedText& text, const std::string& why) {
  char color[16];
  std::snprintf(color, sizeof color, "%08X", text.color.argb());
  return std::string(color) + '\t' + text.value + '\t' + state + '\t' + why;
}

}  // namespace lumitrove::ui::contrast
