/*
 * Checks the font mapping at two levels: the family and character coverage fontconfig picks, then
 * a Pango layout of Russian text. Both tests load the mapping first, because Resolve queries
 * fontconfig's current configuration and can see the mapping only once it is part of that. A last
 * test covers a directory that does not exist.
 */
#include "app/design/font_mapping.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <pango/pango.h>

#include <string>

#include "ui/toolkit/text/text.h"

namespace lumitrove::app {
namespace {

struct Match {
  std::string family;
  bool covers_russian = false;
};

// The font fontconfig picks for `family`, and whether it has every letter of the Russian
// alphabet (Ё and ё included).
Match Resolve(const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  // Substitution applies the configuration's family rules, so it has to run before the match;
  // without it a mapped name would be looked up as written.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  Match match;
  FcChar8* name = nullptr;
  if (font && FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch) {
    // The string belongs to the font pattern, so it is copied before that pattern is destroyed.
    match.family = reinterpret_cast<const char*>(name);
  }
  FcCharSet* chars = nullptr;
  if (font && FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch) {
    // These two letters lie outside the contiguous range 0x0410 to 0x044F, so the loop alone would
    // miss them.
    match.covers_russian = FcCharSetHasChar(chars, 0x0401) && FcCharSetHasChar(chars, 0x0451);
    for (FcChar32 c = 0x0410; c <= 0x044F; ++c) {
      match.covers_russian = match.covers_russian && FcCharSetHasChar(chars, c);
    }
  }
  if (font) FcPatternDestroy(font);
  FcPatternDestroy(pattern);
  return match;
}

TEST(FontMappingTest, OwnFamilyNamesResolveToFontsWithFullCyrillic) {
  ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  const struct {
    const char* requested;
    const char* installed;
  } cases[] = {{"NatureSerif", "PT Serif"}, {"PaperRound", "Comfortaa"}, {"Roboto", "Roboto"}};
  for (const auto& c : cases) {
    const Match m = Resolve(c.requested);
    // For an unknown name fontconfig falls back to another font, so a match alone proves nothing;
    // the family must be compared.
    EXPECT_EQ(m.family, c.installed) << c.requested;
    EXPECT_TRUE(m.covers_russian) << c.requested;
  }
}

TEST(FontMappingTest, RussianTextInTheOwnFamiliesHasNoUnknownGlyph) {
  ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  for (const char* family : {"NatureSerif", "PaperRound", "Roboto"}) {
    ui::TextStyle style;
    style.family = family;
    style.size = 16;
    style.weight = 900;
    ui::TextLayout layout(
        ui::TextSpan{"Съешь же ещё этих мягких французских булок, ёжик. Lumitrove"}, style, {});
    layout.Layout(0, 2000);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout.pango_layout()), 0) << family;
  }
}

TEST(FontMappingTest, MissingMappingFileIsReported) {
  EXPECT_FALSE(LoadFontMapping("/nonexistent/asset/dir"));
}

}  // namespace
}  // namespace lumitrove::app
