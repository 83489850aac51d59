/*
 * Checks the toolkit's text in two ways: its measurements against a pango layout built by hand
 * with the same font settings, and its painting by counting or locating inked pixels. Reference is
 * the yardstick for the first kind and MeasuredSize supplies the toolkit's side. The wrapping test
 * works on a TextLayout directly, without widgets. The font tests ask pango which family it really
 * loaded, since a missing family is silently replaced by another.
 */
#include "ui/toolkit/text/text.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>

#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::WidgetTester;

// Long enough to need more than two lines at each width used below, which the wrapping test
// asserts before it relies on it.
constexpr const char* kLong =
    "Когда VPN включён, выбранные домены подключаются напрямую. Остальные домены используют VPN.";

// A pango layout made directly, the reference the toolkit's text must agree with.
struct Reference {
  // Builds the context, then the layout, and owns both until destruction. The font options and the
  // description are copied by pango, so they are freed at once.
  explicit Reference(const std::string& text, double size, int weight = 400,
                     const char* family = "Roboto") {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting and rounding to whole pixels are turned off, here and for glyph positions below.
    // With them on, widths would snap to the pixel grid and could not be compared to within 0.01.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    // An absolute size is in device units, not points, and pango counts in 1/1024 of a unit: size
    // 14 becomes 14336.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), -1);
    // Breaks between words, and inside a word only if it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  ~Reference() {
    g_object_unref(layout);
    g_object_unref(context);
  }
  // Uses the logical rectangle, which includes advances and line spacing, not the ink rectangle,
  // which hugs the drawn shapes.
  Size Extents() const {
    PangoRectangle r;
    pango_layout_get_extents(layout, nullptr, &r);
    return {double(r.width) / PANGO_SCALE, double(r.height) / PANGO_SCALE};
  }
  PangoContext* context;
  PangoLayout* layout;
};

// The widget passed in must carry the key "t", as that is how it is found again. Aligning it lets
// it take its natural size instead of filling the viewport.
Size MeasuredSize(WidgetRef text, Size viewport = {1000, 1000}) {
  WidgetTester tester(viewport);
  tester.PumpWidget(Align{.alignment = Alignment::TopLeft(), .child = std::move(text)});
  return tester.RectOf(ByKey("t")).size();
}

TEST(TextTest, SingleLineMeasuresAsPangoDoes) {
  Reference ref("Подключено", 15, 900);
  const Size s =
      MeasuredSize(Text{.text = "Подключено", .style = {.size = 15, .weight = 900}, .key = "t"});
  EXPECT_NEAR(s.width, ref.Extents().width, 0.01);
  EXPECT_NEAR(s.height, ref.Extents().height, 0.01);
}

TEST(TextTest, RobotoIsTheFamilyUsedAndWeightsDiffer) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("Roboto 12");
  PangoFont* font = pango_font_map_load_font(map, context, desc);
  // Describes the font that was loaded, not the one requested. The request would say "Roboto" even
  // if another family had been substituted.
  PangoFontDescription* actual = pango_font_describe(font);
  EXPECT_STREQ(pango_font_description_get_family(actual), "Roboto");
  pango_font_description_free(actual);
  g_object_unref(font);
  pango_font_description_free(desc);
  g_object_unref(context);
  // Counts the pixels that are more than half covered, sampling each one at its centre.
  auto ink = [](int weight) {
    WidgetTester tester({200, 40});
    tester.PumpWidget(Text{.text = "Lumitrove", .style = {.size = 20, .weight = weight}});
    int inked = 0;
    for (int x = 0; x < 200; ++x) {
      for (int y = 0; y < 40; ++y) inked += tester.PixelAt({x + 0.5, y + 0.5}).alpha() > 128;
    }
    return inked;
  };
  // If both weights fell back to the same face, the counts would be equal. The factor 1.3 asks for
  // a clearly bolder one.
  EXPECT_GT(ink(900), ink(400) * 1.3);
}

struct WrapCase {
  const char* name;
  double width;
  std::optional<int> max_lines;
  TextOverflow overflow;
};

// Cases are shown by name, never by their bytes.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class TextWrapTest : public ::testing::TestWithParam<WrapCase> {};

// The reference wraps the whole text with no line limit, and the expected values are worked out
// from its line count, so no number of lines is fixed here.
TEST_P(TextWrapTest, LinesAndHeightFollowPango) {
  const WrapCase& c = GetParam();
  Reference ref(kLong, 14);
  pango_layout_set_width(ref.layout, static_cast<int>(c.width * PANGO_SCALE));
  const int all_lines = pango_layout_get_line_count(ref.layout);
  // Makes sure that limits of one and two lines really cut something off.
  ASSERT_GT(all_lines, 2);
  TextLayout layout(TextSpan{.text = kLong, .style = {.size = 14}}, {},
                    {.max_lines = c.max_lines, .overflow = c.overflow});
  layout.Layout(0, c.width);
  // A limit of 2 gives 2 lines, while a limit of 30 gives however many the text needs, and then
  // neither the exceeded nor the ellipsized flag may be set.
  const int want_lines = c.max_lines ? std::min(*c.max_lines, all_lines) : all_lines;
  EXPECT_EQ(layout.line_count(), want_lines);
  EXPECT_LE(layout.size().width, c.width + 0.01);
  EXPECT_EQ(layout.did_exceed_max_lines(), c.max_lines && *c.max_lines < all_lines);
  EXPECT_EQ(layout.is_ellipsized(),
            c.overflow == TextOverflow::kEllipsis && c.max_lines && *c.max_lines < all_lines);
  // The height is that of the lines shown.
  PangoLayoutIter* iter = pango_layout_get_iter(ref.layout);
  // The iterator starts on the first line, so reaching line n takes n - 1 steps.
  for (int i = 1; i < want_lines; ++i) pango_layout_iter_next_line(iter);
  PangoRectangle line;
  pango_layout_iter_get_line_extents(iter, nullptr, &line);
  pango_layout_iter_free(iter);
  // The top of the last shown line plus its height is the distance from the top of the layout to
  // that line's bottom.
  EXPECT_NEAR(layout.size().height, double(line.y + line.height) / PANGO_SCALE, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextWrapTest,
    ::testing::Values(WrapCase{"WrapsAtTheWidth", 160, std::nullopt, TextOverflow::kClip},
                      WrapCase{"TwoLinesWithEllipsis", 160, 2, TextOverflow::kEllipsis},
                      WrapCase{"OneLineWithEllipsis", 200, 1, TextOverflow::kEllipsis},
                      WrapCase{"ThreeLinesClipped", 120, 3, TextOverflow::kClip},
                      WrapCase{"MaxLinesAboveTheNeed", 200, 30, TextOverflow::kEllipsis}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTest, MarkupIsShownAsPlainText) {
  const std::string text = "<b>Сервер</b> &amp; \"x\"";
  Reference literal(text, 14);
  const Size s = MeasuredSize(Text{.text = text, .style = {.size = 14}, .key = "t"});
  // Had the tags been parsed, they would vanish and the text would come out narrower than the
  // literal string.
  EXPECT_NEAR(s.width, literal.Extents().width, 0.01);
  TextLayout layout(TextSpan{.text = text}, {}, {});
  EXPECT_EQ(std::string(pango_layout_get_text(layout.pango_layout())), text);
}

TEST(TextTest, LineHeightAndLetterSpacing) {
  const Size plain = MeasuredSize(Text{.text = "Линия", .style = {.size = 20}, .key = "t"});
  const Size tall =
      MeasuredSize(Text{.text = "Линия", .style = {.size = 20, .height = 1.5}, .key = "t"});
  // The height is a multiple of the font size: 20 * 1.5 = 30. The width must not change with it.
  EXPECT_NEAR(tall.height, 30, 0.5);
  EXPECT_NEAR(tall.width, plain.width, 0.01);
  const Size spaced =
      MeasuredSize(Text{.text = "Линия", .style = {.size = 20, .letter_spacing = 2}, .key = "t"});
  // Pango spaces the gaps between the five letters.
  EXPECT_NEAR(spaced.width - plain.width, 4 * 2, 0.5);
}

TEST(TextTest, CenteredTextIsPaintedInTheMiddle) {
  WidgetTester tester({200, 40});
  tester.PumpWidget(Text{.text = "II",
                         .style = {.color = Color(0xFF000000), .size = 30},
                         .align = TextAlign::kCenter});
  // Ink only near the middle column.
  int first = -1, last = -1;
  // Finds the leftmost and rightmost inked columns. -1 stands for no ink yet, and the assertion
  // below rejects a blank picture before the middle is computed.
  for (int x = 0; x < 200; ++x) {
    for (int y = 0; y < 40; ++y) {
      if (tester.PixelAt({x + 0.5, y + 0.5}).alpha() > 128) {
        if (first < 0) first = x;
        last = x;
      }
    }
  }
  ASSERT_GE(first, 0);
  EXPECT_NEAR((first + last) / 2.0, 100, 3);
}

// A fully transparent colour is how a text is kept in the layout but not seen (a label that
// fades in); it must paint nothing, and every other alpha as much ink as it says.
TEST(TextTest, TheColourAlphaIsTheInkPaintedEvenAtZero) {
  // The highest alpha found is compared, not a sum. At size 30 the strokes are wide enough to
  // cover whole pixels, and those show the colour's own alpha: 0x80 must give 128, give or take 2.
  for (const auto& [color, darkest] :
       {std::pair{0x00000000u, 0}, std::pair{0x80000000u, 0x80}, std::pair{0xFF000000u, 0xFF}}) {
    WidgetTester tester({60, 40});
    tester.PumpWidget(Text{.text = "ЖЖ", .style = {.color = Color(color), .size = 30}});
    int most = 0;
    for (int x = 0; x < 60; ++x) {
      for (int y = 0; y < 40; ++y)
        most = std::max(most, tester.PixelAt({x + 0.5, y + 0.5}).alpha());
    }
    EXPECT_NEAR(most, darkest, 2) << std::hex << color;
  }
}

TEST(TextTest, IconGlyphComesFromTheIconFont) {
  WidgetTester tester({48, 48});
  tester.PumpWidget(Center{
      .child = Icon{.icon = icons::kCheck, .size = 40, .color = Color(0xFF00FF00), .key = "i"}});
  EXPECT_EQ(tester.RectOf(ByKey("i")).size(), (Size{40, 40}));
  int inked = 0;
  // The 40 pixel icon is centred in 48, which leaves a margin of (48 - 40) / 2 = 4 on each side.
  for (int x = 4; x < 44; ++x) {
    for (int y = 4; y < 44; ++y) inked += tester.PixelAt({x + 0.5, y + 0.5}).alpha() > 200;
  }
  EXPECT_GT(inked, 60);
  // The font has the glyph: pango drew no missing-glyph box.
  auto* paragraph =
      dynamic_cast<RenderParagraph*>(tester.Find(testing::ByType<RichText>()).render_object());
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(paragraph->layout()->pango_layout()), 0);
}

TEST(FontConfigTest, AnApplicationFileMapsAFamilyOntoAnInstalledFont) {
  // The process id keeps test runs going on at the same time from writing to the same file.
  const std::string path =
      ::testing::TempDir() + "/app-fonts-" + std::to_string(::getpid()) + ".conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded.
  std::ofstream(path)
      << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
         "<fontconfig><alias binding=\"same\"><family>LumitroveTestSerif</family>"
         "<prefer><family>Roboto Condensed</family></prefer></alias></fontconfig>\n";
  ASSERT_TRUE(LoadApplicationFontConfig(path).ok());
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("LumitroveTestSerif 12");
  PangoFont* font = pango_font_map_load_font(map, context, desc);
  PangoFontDescription* actual = pango_font_describe(font);
  // The alias resolves to the real family, so the invented name must not come back.
  EXPECT_STREQ(pango_font_description_get_family(actual), "Roboto Condensed");
  pango_font_description_free(actual);
  g_object_unref(font);
  pango_font_description_free(desc);
  g_object_unref(context);
  // Text laid out afterwards still works.
  EXPECT_GT(MeasuredSize(Text{.text = "x", .key = "t"}).width, 0);
  // A file that does not exist is reported as a failure through the returned status.
  EXPECT_FALSE(LoadApplicationFontConfig(::testing::TempDir() + "/missing.conf").ok());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace lumitrove::ui
