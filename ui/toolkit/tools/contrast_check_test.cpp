#include "ui/toolkit/tools/contrast_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumitrove::ui::contrast {
namespace {

constexpr int kWidth = 40, kHeight = 20;
// The glyphs of the marked picture, in any colour unlike the background's.
constexpr Color kMarker(0xFFFF00FF);

using SurfaceRef = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

SurfaceRef Picture(const std::function<Color(int, int)>& at) {
  SurfaceRef s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight),
               cairo_surface_destroy);
  uint8_t* data = cairo_image_surface_get_data(s.get());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      *reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(s.get()) + x * 4) =
          at(x, y).argb();  // every colour here is opaque, so premultiplied already
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

bool IsGlyph(int x, int y) { return x >= 6 && x < 34 && y >= 5 && y < 15 && (x / 2) % 2 == 0; }

struct Case {
  const char* name;
  std::function<Color(int, int)> background;
  ReportedText text;
  Verdict verdict;
  // Something painted over the text hides its glyphs in every picture.
  bool covered = false;
  // A later layer (an overlay, its rim, its shadow) painted over the text in every picture.
  std::function<std::optional<Color>(int, int)> layer = {};
  // A later text in this colour on the layer (in the marked picture, in the marker): a snack
  // bar's message over a label.
  std::optional<Color> later_text = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

ReportedText TextOf(uint32_t color, double size = 14, int weight = 400) {
  return {.value = "Wi-Fi",
          .rect = Rect::FromLTWH(2, 2, 36, 16),
          .color = Color(color),
          .size = size,
          .weight = weight};
}

Color White(int, int) { return Color(0xFFFFFFFF); }

// The glyphs fill 140 pixels: the ink the report gives the text.
ReportedText WithInk(ReportedText t) {
  t.ink = 140;
  return t;
}

// A dark notice plate over the glyph columns from 26 on, its rim half over column 25, and its
// shadow (black at 12 %) over the columns from 20.
std::optional<Color> Notice(int x, int) {
  if (x >= 26) return Color(0xFF2A2A2A);
  if (x == 25) return Color(0x802A2A2A);
  if (x >= 20) return Color(0x1F000000);
  return std::nullopt;
}

// A dark plate over the glyph columns from 24 on, and the letters of a later text on it: they
// fill the text's rows from the plate's edge on, more than the text's own ink there.
constexpr int kPlateEdge = 24;
std::optional<Color> Plate(int x, int) {
  if (x >= kPlateEdge) return Color(0xFF2A2A2A);
  return std::nullopt;
}
bool IsLaterGlyph(int x, int y) { return x >= kPlateEdge && y >= 5 && y < 15; }

// Black at 12 % over the whole text.
std::optional<Color> Shadow(int, int) { return Color(0x1F000000); }

class ContrastMeasureTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContrastMeasureTest, JudgesTheTextOnThePixelsUnderIt) {
  const Case& c = GetParam();
  const ReportedText& t = c.text;
  const Color painted = t.color.WithOpacity(t.color.opacity() * t.opacity);
  const auto glyph = [&](int x, int y) { return !c.covered && IsGlyph(x, y); };
  const auto layered = [&](std::function<Color(int, int)> below,
                           std::optional<Color> later_ink = std::nullopt) {
    return [&c, below, later_ink](int x, int y) {
      if (later_ink && IsLaterGlyph(x, y)) return *later_ink;
      const std::optional<Color> over = c.layer ? c.layer(x, y) : std::nullopt;
      return over ? over->Over(below(x, y)) : below(x, y);
    };
  };
  const SurfaceRef under = Picture(layered(c.background));
  const SurfaceRef marked =
      Picture(layered([&](int x, int y) { return glyph(x, y) ? kMarker : c.background(x, y); },
                      c.later_text ? std::optional<Color>(kMarker) : std::nullopt));
  const SurfaceRef shown = Picture(layered(
      [&](int x, int y) {
        return glyph(x, y) ? painted.Over(c.background(x, y)) : c.background(x, y);
      },
      c.later_text));
  std::vector<Rect> later;
  if (c.later_text) later.push_back(Rect::FromLTWH(kPlateEdge, 0, kWidth - kPlateEdge, kHeight));
  const Measurement m = Measure(t, 1, {shown.get(), under.get(), marked.get()}, later);
  EXPECT_EQ(m.verdict, c.verdict) << "low " << m.low << " median " << m.median << " needs "
                                  << m.required << " over " << m.glyph_pixels << " pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContrastMeasureTest,
    ::testing::Values(
        Case{"dark body text on white", White, TextOf(0xFF202020), Verdict::kPasses},
        Case{"grey body text on white", White, TextOf(0xFF999999), Verdict::kFails},
        // The lightest grey that reaches 4.5:1 on white, and the darkest that misses it.
        Case{"grey 767676 just passes", White, TextOf(0xFF767676), Verdict::kPasses},
        Case{"grey 777777 just misses", White, TextOf(0xFF777777), Verdict::kFails},
        // An empty-looking box: the glyphs are there, only not seen.
        Case{"white text on white", White, TextOf(0xFFFFFFFF), Verdict::kFails},
        Case{"covered by a later layer", White, TextOf(0xFFFFFFFF), Verdict::kNotShown, true},
        Case{"on a gradient that darkens under part of it",
             [](int x, int) { return Color::Lerp(Color(0xFFFFFFFF), Color(0xFF000000), x / 40.0); },
             TextOf(0xFF202020), Verdict::kFails},
        // Half the pixels under the glyphs are a darker grain: judged where it is worst.
        Case{"on a texture with a dark grain",
             [](int, int y) { return Color(y % 2 ? 0xFF9A9A9A : 0xFFFFFFFF); }, TextOf(0xFF404040),
             Verdict::kFails},
        Case{"on a texture with a faint grain",
             [](int, int y) { return Color(y % 2 ? 0xFFF4F4F4 : 0xFFFFFFFF); }, TextOf(0xFF404040),
             Verdict::kPasses},
        Case{"black at half alpha", White, TextOf(0x80000000), Verdict::kFails},
        Case{"black in a group faded to half", White,
             [] {
               ReportedText t = TextOf(0xFF000000);
               t.opacity = 0.5;
               return t;
             }(),
             Verdict::kFails},
        Case{"black in a group faded to 0.9", White,
             [] {
               ReportedText t = TextOf(0xFF000000);
               t.opacity = 0.9;
               return t;
             }(),
             Verdict::kPasses},
        // 949494 on white is 3.03:1: enough for large text and icons only.
        Case{"3:1 as body text", White, TextOf(0xFF949494), Verdict::kFails},
        Case{"3:1 as large text", White, TextOf(0xFF949494, 24), Verdict::kPasses},
        Case{"3:1 as large bold text", White, TextOf(0xFF949494, 19, 700), Verdict::kPasses},
        Case{"3:1 as text of that size not bold", White, TextOf(0xFF949494, 19, 400),
             Verdict::kFails},
        Case{"3:1 as an icon", White,
             [] {
               ReportedText t = TextOf(0xFF949494);
               t.icon = true;
               return t;
             }(),
             Verdict::kPasses},
        Case{"unreadable but inactive", White,
             [] {
               ReportedText t = TextOf(0xFFEEEEEE);
               t.inactive = true;
               return t;
             }(),
             Verdict::kExempt},
        Case{"unreadable under a barrier", White,
             [] {
               ReportedText t = TextOf(0xFFEEEEEE);
               t.under_barrier = true;
               return t;
             }(),
             Verdict::kExempt},
        // The parts a notice leaves seen: read in the open and through its shadow, where the
        // shadow darkens the ink as well; its rim and body show nothing of the text.
        Case{"partly under a notice, readable where seen", White, WithInk(TextOf(0xFF6A6A6A)),
             Verdict::kPasses, false, Notice},
        Case{"partly under a notice, too light where seen", White, WithInk(TextOf(0xFF999999)),
             Verdict::kFails, false, Notice},
        Case{"wholly under a faint shadow, too light", White, WithInk(TextOf(0xFF999999)),
             Verdict::kFails, false, Shadow},
        // The ink keeps its colour where the grain under it darkens.
        Case{"under a faint shadow on a grain",
             [](int, int y) { return Color(y % 2 ? 0xFF9A9A9A : 0xFFFFFFFF); },
             WithInk(TextOf(0xFF404040)), Verdict::kFails, false, Shadow},
        Case{"wholly in the open on a grain, its ink all shown",
             [](int, int y) { return Color(y % 2 ? 0xFF9A9A9A : 0xFFFFFFFF); },
             WithInk(TextOf(0xFF404040)), Verdict::kFails},
        // The letters of a later text on a plate over it are that text's, not its own: a
        // label is judged where it shows beside the plate, or not at all when under it whole.
        Case{"partly under a plate with a message, readable where seen", White,
             WithInk(TextOf(0xFF505050)), Verdict::kPasses, false, Plate, Color(0xFF585858)},
        Case{"wholly under a plate with a message", White, WithInk(TextOf(0xFF505050)),
             Verdict::kNotShown, false,
             [](int, int) -> std::optional<Color> { return Color(0xFF2A2A2A); }, Color(0xFF585858)},
        // Only its top row of glyph pixels shows above a plate.
        Case{"nine tenths under a plate", White, WithInk(TextOf(0xFFEEEEEE)), Verdict::kExempt,
             false,
             [](int, int y) -> std::
                                optional<Color> {
                                  if (y >= 6) return Color(0xFF2A2A2A);
                                  return std::nullopt;
                                }}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ContrastCheckTest, ReadsTheTextLinesOfALayoutReport) {
  const auto layout = ParseLayout(
      "device-scale\t2\n"
      "key\thome-tab\t0 0 10 10\n"
      "text\tНет данных\\tоб онлайне\t355 523 26 13\tcolor=FF625578 size=11 weight=700 "
      "opacity=0.55 ink=68.5\n"
      "text\t\xee\x80\x80\t1 2 20 20\tcolor=80FFFFFF size=20 weight=400 opacity=1 icon inactive "
      "under-barrier\n");
  ASSERT_TRUE(layout.ok()) << layout.error().text();
  EXPECT_EQ(layout->device_scale, 2);
  ASSERT_EQ(layout->texts.size(), 2u);
  const ReportedText& a = layout->texts[0];
  EXPECT_EQ(a.value, "Нет данных\\tоб онлайне");
  EXPECT_EQ(a.rect, Rect::FromLTWH(355, 523, 26, 13));
  EXPECT_EQ(a.color, Color(0xFF625578));
  EXPECT_EQ(a.size, 11);
  EXPECT_EQ(a.weight, 700);
  EXPECT_EQ(a.opacity, 0.55);
  EXPECT_EQ(a.ink, 68.5);
  EXPECT_FALSE(a.icon || a.inactive || a.under_barrier);
  const ReportedText& b = layout->texts[1];
  EXPECT_EQ(b.color, Color(0x80FFFFFF));
  EXPECT_TRUE(b.icon && b.inactive && b.under_barrier);
  EXPECT_EQ(b.ink, 0) << "no ink given";

  for (const char* bad :
       {"text\tx\t1 2 3\tcolor=FF000000\n", "text\tx\t1 2 3 4\tsize=11\n",
        "text\tx\t1 2 3 4\tcolor=FF00 size=11\n", "text\tx\t1 2 3 4\tcolor=FF000000 blink\n",
        "text\tx\t1 2 3 4\n", "text\tx\t1 2 3 4\tcolor=FF000000 ink=-1\n", "device-scale\t0\n"}) {
    EXPECT_FALSE(ParseLayout(bad).ok()) << bad;
  }
}

TEST(ContrastCheckTest, AnAllowanceMatchesColourTextAndAStateGlob) {
  const auto list = ParseAllowList(
      "# fixed by the design\n"
      "\n"
      "FFDF5A3F\tПродлить\thome/*/renewal-*\tthe notice's tone is the design's\n");
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  const Allowance& a = list->front();
  EXPECT_EQ(a.line, 3);
  ReportedText t{.value = "Продлить", .color = Color(0xFFDF5A3F)};
  EXPECT_TRUE(Allows(a, "home/ocean/renewal-expired", t));
  EXPECT_FALSE(Allows(a, "home/ocean/connected", t));
  EXPECT_FALSE(
      Allows(a, "home/ocean/renewal-expired", {.value = "Продлить", .color = Color(0xFFDF5A3E)}));
  EXPECT_FALSE(Allows(a, "home/ocean/renewal-expired", {.value = "Продлить ", .color = t.color}));
  EXPECT_EQ(AllowLine("home/ocean/renewal-expired", t, "why"),
            "FFDF5A3F\tПродлить\thome/ocean/renewal-expired\twhy");

  for (const char* bad : {"FFDF5A3F\tПродлить\thome/*\n", "DF5A3F\tПродлить\thome/*\twhy\n",
                          "FFDF5A3F\t\thome/*\twhy\n"}) {
    EXPECT_FALSE(ParseAllowList(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace lumitrove::ui::contrast
