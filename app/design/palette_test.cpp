/*
 * Checks the derived palettes against a table of expected ARGB values and against the accent specs
 * they come from. The table drives one test through the themes in their brightnesses; the others
 * single out graphite's accent, the material themes, the light page colour, the blended gradients
 * and the shadow presets. Table values are final results after blending and rounding, so a change
 * to an opacity or a base colour in the builders shows up here as a changed number.
 */
#include "app/design/palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumitrove::app {
namespace {

using ui::Color;

// One expected palette, with colours as 0xAARRGGBB. Rows are filled by position and the colour
// fields share one type, so swapping two columns still compiles; the field order here and the
// column order below must stay the same. The secondary and tertiary accents have no column because
// they are compared with the spec directly.
struct PaletteCase {
  AppAccentTheme theme;
  bool dark;
  uint32_t background, surface, surface_raised, ink, muted, line, chip, chip_selected, accent,
      accent_soft, shadow;
};

// Every theme in dark brightness (a material theme ignores it) and every flat theme in light.
// clang-format off
const PaletteCase kPaletteCases[] = {
    {AppAccentTheme::kLumitrove, true, 0xFF020808, 0xFF13282D, 0x9A15213C, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF212E52, 0xFF103A3C, 0xFF087F75, 0x33087F75, 0xFF000000},
    {AppAccentTheme::kOcean, true, 0xFF03111D, 0xFF12253A, 0x9A0E2736, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF103C46, 0xFF0E345A, 0xFF006DD2, 0x33006DD2, 0xFF000000},
    {AppAccentTheme::kEmerald, true, 0xFF04140A, 0xFF142828, 0x9A14272D, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF1F3C32, 0xFF143B30, 0xFF12834E, 0x3312834E, 0xFF000000},
    {AppAccentTheme::kGraphite, true, 0xFF070A0F, 0xFF191F28, 0x9A0F2539, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF13384D, 0xFF1F2631, 0xFF8DD8FF, 0x33374151, 0xFF000000},
    {AppAccentTheme::kSunset, true, 0xFF1D0804, 0xFF312326, 0x9A1F1B30, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF372139, 0xFF552E2B, 0xFFDF5A3F, 0x33DF5A3F, 0xFF000000},
    {AppAccentTheme::kSteampunk, true, 0xFF130A04, 0xFF2E2723, 0x9A24272A, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF423C2B, 0xFF4E3825, 0xFFC9782D, 0x33C9782D, 0xFF000000},
    {AppAccentTheme::kWhiteLaser, true, 0xFF000000, 0xFF343941, 0x9A1C2536, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF2F3746, 0xFF5D6269, 0xFFF6FBFF, 0x33F6FBFF, 0xFF000000},
    {AppAccentTheme::kHacker, true, 0xFF000603, 0xFF12382C, 0x9A0E2A33, 0xFFF2F5F1, 0xFF9AA4AE, 0x17FFFFFF, 0xFF10433F, 0xFF0E6039, 0xFF00F56A, 0x3300F56A, 0xFF000000},
    {AppAccentTheme::kAurora, true, 0xFF08131F, 0xFF17242E, 0xB6161D2D, 0xFFF2F5F1, 0xFF9AA4AE, 0x1FFFFFFF, 0xFF36374D, 0xFF203136, 0xFF6AD3C0, 0x336AD3C0, 0xFF000000},
    {AppAccentTheme::kSakura, true, 0xFF1C101C, 0xFF20212D, 0xB6171D2D, 0xFFF2F5F1, 0xFF9AA4AE, 0x1FFFFFFF, 0xFF3A374A, 0xFF302B35, 0xFFE6A5BB, 0x33E6A5BB, 0xFF000000},
    {AppAccentTheme::kAmethyst, true, 0xFF130E22, 0xFF1D2031, 0xB6191D2D, 0xFFF2F5F1, 0xFF9AA4AE, 0x1FFFFFFF, 0xFF3F374A, 0xFF2B2B3C, 0xFFC0A2F0, 0x33C0A2F0, 0xFF000000},
    {AppAccentTheme::kAmber, true, 0xFF18130F, 0xFF1F2229, 0xB6181D29, 0xFFF2F5F1, 0xFF9AA4AE, 0x1FFFFFFF, 0xFF3C373D, 0xFF2F2F2D, 0xFFE3BD7A, 0x33E3BD7A, 0xFF000000},
    {AppAccentTheme::kLavenderCloud, true, 0xFFF4EFFA, 0xFFF3EAFB, 0xFFF3EAFB, 0xFF2D2347, 0xFF625578, 0x3863418C, 0xFFF3EAFB, 0xFFE0F2EC, 0xFF63418C, 0xFFE9DCF7, 0xFF63418C},
    {AppAccentTheme::kRoseSatin, true, 0xFFFFEEF3, 0xFFFFE1EA, 0xFFFFE1EA, 0xFF4C1832, 0xFF77425B, 0x389A2755, 0xFFFFE1EA, 0xFFF7CADB, 0xFF9A2755, 0xFFF8D7E5, 0xFF9A2755},
    {AppAccentTheme::kCrystalCloud, true, 0xFFF4EFFA, 0xFFF3EAFB, 0xFFF3EAFB, 0xFF2D2347, 0xFF625578, 0x3863418C, 0xFFF3EAFB, 0xFFE0F2EC, 0xFF63418C, 0xFFE9DCF7, 0xFF63418C},
    {AppAccentTheme::kNatureGlass, true, 0xFFF4EFDF, 0xFFEFEDDA, 0xFFEFEDDA, 0xFF18260E, 0xFF5B614D, 0x3845562C, 0xFFEFEDDA, 0xFFE1E8CA, 0xFF45562C, 0xFFE6E8CF, 0xFF45562C},
    {AppAccentTheme::kPaperSketch, true, 0xFFF8EBD1, 0xFFF9DFC4, 0xFFF9DFC4, 0xFF30291E, 0xFF66634F, 0x383D644B, 0xFFF9DFC4, 0xFFCAD4B8, 0xFF3D644B, 0xFFCAD4B8, 0xFF3D644B},
    {AppAccentTheme::kSaddleLeather, true, 0xFF29140B, 0xFF59301A, 0xFF59301A, 0xFFFFE9BC, 0xFFE1CCAA, 0x38F6D7A3, 0xFF59301A, 0xFF975127, 0xFFF6D7A3, 0xFF895027, 0xFFF6D7A3},
    {AppAccentTheme::kLumitrove, false, 0xFFFFF7E4, 0xFFEEF8F3, 0xF5F2FBF8, 0xFF121417, 0xFF6C7078, 0x2E087F75, 0xFFE1F4EE, 0xFFDFF5EF, 0xFF087F75, 0xFFDFF5EF, 0xFF121417},
    {AppAccentTheme::kOcean, false, 0xFFEAF1FF, 0xFFEBF8FB, 0xF5EFFAFF, 0xFF121417, 0xFF6C7078, 0x2E006DD2, 0xFFDBF3FC, 0xFFD9F4FF, 0xFF006DD2, 0xFFD9F4FF, 0xFF121417},
    {AppAccentTheme::kEmerald, false, 0xFFF7F4D9, 0xFFF1F9F0, 0xF5F4FBF6, 0xFF121417, 0xFF6C7078, 0x2E12834E, 0xFFE5F6E8, 0xFFE4F7E9, 0xFF12834E, 0xFFE4F7E9, 0xFF121417},
    {AppAccentTheme::kGraphite, false, 0xFFF7F7F2, 0xFFF2F4F6, 0xF5F5F7FB, 0xFF121417, 0xFF6C7078, 0x2E374151, 0xFFE7EDF3, 0xFFE6EDF5, 0xFF374151, 0xFFE6EDF5, 0xFF121417},
    {AppAccentTheme::kSunset, false, 0xFFFFE5F0, 0xFFFFF4EF, 0xF5FFF7F5, 0xFF121417, 0xFF6C7078, 0x2EDF5A3F, 0xFFFDECE6, 0xFFFFECE7, 0xFFDF5A3F, 0xFFFFECE7, 0xFF121417},
    {AppAccentTheme::kSteampunk, false, 0xFFFFF0D2, 0xFFFFF2DC, 0xF5FFF5E6, 0xFF121417, 0xFF6C7078, 0x2EC9782D, 0xFFFDE8C5, 0xFFFFE8C2, 0xFFC9782D, 0xFFFFE8C2, 0xFF121417},
    {AppAccentTheme::kWhiteLaser, false, 0xFFFFFFFF, 0xFFF8F9FB, 0xF5F9FBFF, 0xFF121417, 0xFF6C7078, 0x2EF6FBFF, 0xFFF2F5FC, 0xFFF2F6FF, 0xFFF6FBFF, 0xFFF2F6FF, 0xFF121417},
    {AppAccentTheme::kHacker, false, 0xFFF5FFF1, 0xFFEEFEF3, 0xF5F2FFF9, 0xFF121417, 0xFF6C7078, 0x2E00F56A, 0xFFE1FDEE, 0xFFDFFFF0, 0xFF00F56A, 0xFFDFFFF0, 0xFF121417},
    {AppAccentTheme::kAurora, false, 0xFFF3F4FA, 0xFFEAF9F3, 0xF5EEFBF8, 0xFF121417, 0xFF6C7078, 0x2E6AD3C0, 0xFFD8F5EE, 0xFFD6F6EF, 0xFF6AD3C0, 0xFFD6F6EF, 0xFF121417},
    {AppAccentTheme::kSakura, false, 0xFFFFF4EF, 0xFFFAECEE, 0xF5FBF1F4, 0xFF121417, 0xFF6C7078, 0x2EE6A5BB, 0xFFF5DDE5, 0xFFF6DCE5, 0xFFE6A5BB, 0xFFF6DCE5, 0xFF121417},
    {AppAccentTheme::kAmethyst, false, 0xFFFAF2FD, 0xFFF4ECF8, 0xF5F7F1FC, 0xFF121417, 0xFF6C7078, 0x2EC0A2F0, 0xFFEBDEF6, 0xFFEBDDF8, 0xFFC0A2F0, 0xFFEBDDF8, 0xFF121417},
    {AppAccentTheme::kAmber, false, 0xFFFFF9EF, 0xFFF9F1E3, 0xF5FAF5EB, 0xFF121417, 0xFF6C7078, 0x2EE3BD7A, 0xFFF4E7D1, 0xFFF4E7CF, 0xFFE3BD7A, 0xFFF4E7CF, 0xFF121417},
};
// clang-format on

std::vector<uint32_t> Argb(const std::vector<Color>& colors) {
  // Reduces colours to plain numbers, so that lists from the palette and from the spec compare as
  // the same type and can be set against literals.
  std::vector<uint32_t> out;
  for (Color c : colors) out.push_back(c.argb());
  return out;
}

std::vector<uint32_t> Argb(std::span<const Color> colors) {
  // std::span has no equality operator, hence the detour through a vector. Building the vector
  // also selects the overload above; passing the span on would make this function call itself
  // without end.
  return Argb(std::vector<Color>(colors.begin(), colors.end()));
}

// Rows are written by hand, so a theme added to the enum is not covered until it gets its own: one
// row for a material theme, two for a flat one.
TEST(AppPaletteTest, DerivesEveryColourOfEveryTheme) {
  for (const PaletteCase& c : kPaletteCases) {
    // Adds the theme and brightness to every failure in this round, since the checks below do not
    // name the row themselves.
    SCOPED_TRACE(std::string(AccentThemeName(c.theme)) + (c.dark ? " dark" : " light"));
    const AppPalette p = AppPalette::Derive(c.theme, c.dark);
    const AppAccentSpec& params = AccentSpecOf(c.theme);
    EXPECT_EQ(p.background, Color(c.background));
    EXPECT_EQ(p.surface, Color(c.surface));
    EXPECT_EQ(p.surface_raised, Color(c.surface_raised));
    EXPECT_EQ(p.ink, Color(c.ink));
    EXPECT_EQ(p.muted, Color(c.muted));
    // The tint's opacity becomes the alpha byte, rounded. White at 0.09 is 22.95, so 23 or 0x17,
    // in the dark flat themes; 0.12 gives 0x1F in the atmospheric ones, 0.18 gives 0x2E in light
    // brightness and 0.22 gives 0x38 in the material themes.
    EXPECT_EQ(p.line, Color(c.line));
    EXPECT_EQ(p.chip, Color(c.chip));
    EXPECT_EQ(p.chip_selected, Color(c.chip_selected));
    EXPECT_EQ(p.accent, Color(c.accent));
    // The three builders copy these two from the spec unchanged, even where a material supplies
    // the main accent.
    EXPECT_EQ(p.accent_secondary, params.secondary);
    EXPECT_EQ(p.accent_tertiary, params.tertiary);
    EXPECT_EQ(p.accent_soft, Color(c.accent_soft));
    EXPECT_EQ(p.shadow, Color(c.shadow));
    // A material palette is built on the light list whatever the brightness, so its rows expect
    // that list although they are marked dark.
    const bool light_list = params.material.has_value() || !c.dark;
    EXPECT_EQ(Argb(p.background_gradient),
              Argb(light_list ? params.light_background : params.dark_background));
    EXPECT_EQ(Argb(p.hero_gradient), Argb(params.hero_gradient));
    EXPECT_EQ(Argb(p.button_gradient), Argb(params.ButtonGradient()));
    // PastelPalette sets false without looking at the spec, so for material themes this also
    // requires that the spec itself is not atmospheric.
    EXPECT_EQ(p.atmospheric, params.atmospheric);
    EXPECT_EQ(p.tactile.has_value(), params.material.has_value());
    if (params.material) {
      EXPECT_EQ(p.tactile->material(), *params.material);
    }
  }
}

TEST(AppPaletteTest, GraphiteAccentIsLightButItsSoftTintKeepsThePrimary) {
  const AppPalette p = AppPalette::Derive(AppAccentTheme::kGraphite, /*dark=*/true);
  EXPECT_EQ(p.accent, Color(0xFF8DD8FF));
  // The tint is 0xFF374151, graphite's primary, at 0.2: 0.2 * 255 = 51, which is 0x33. Had it
  // followed the accent, it would read 0x338DD8FF.
  EXPECT_EQ(p.accent_soft, Color(0x33374151));
  // In light brightness graphite keeps its own primary.
  EXPECT_EQ(AppPalette::Derive(AppAccentTheme::kGraphite, false).accent, Color(0xFF374151));
}

TEST(AppPaletteTest, MaterialThemesUseTheCardColourAndTheirOwnTriad) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    const AppAccentSpec& params = AccentSpecOf(theme);
    // Flat themes have no material to dereference, and PastelPalette must not be called for them.
    if (!params.material) continue;
    SCOPED_TRACE(std::string(AccentThemeName(theme)));
    const AppPalette p = AppPalette::PastelPalette(params);
    // Compares whole palettes, gradients and tactile theme included, so a field that started to
    // depend on brightness would fail one of these two lines.
    EXPECT_EQ(p, AppPalette::Derive(theme, false));
    EXPECT_EQ(p, AppPalette::Derive(theme, true));
    const Color card = MaterialColorsOf(*params.material).card;
    EXPECT_EQ(p.surface, card);
    EXPECT_EQ(p.surface_raised, card);
    EXPECT_EQ(p.chip, card);
    EXPECT_FALSE(p.atmospheric);
    // The accent comes from the material's colours but the button gradient from the spec, which is
    // why the expected values are read from the spec's three accents.
    EXPECT_EQ(Argb(p.button_gradient),
              (std::vector<uint32_t>{params.primary.argb(), params.secondary.argb(),
                                     params.tertiary.argb()}));
  }
}

TEST(AppPaletteTest, FlatThemeInLightBrightnessUsesTheSecondLightColour) {
  const AppPalette p = AppPalette::Derive(AppAccentTheme::kLumitrove, /*dark=*/false);
  EXPECT_EQ(p.background, Color(0xFFFFF7E4));
  // The selected chip takes the soft colour unblended, 0xFFDFF5EF here, while a plain chip has it
  // at 0.9 over a base and ends up at 0xFFE1F4EE.
  EXPECT_EQ(p.chip_selected, AccentSpecOf(AppAccentTheme::kLumitrove).soft);
}

TEST(AppPaletteTest, GradientGettersBlendOverTheSurfaces) {
  const AppPalette p = AppPalette::Derive(AppAccentTheme::kLumitrove, /*dark=*/true);
  // Red channel, from a surface of 0x13 or 19: the accent at 0.085 takes it to 18, then white at
  // 0.035 lifts it to 26, or 0x1A. At the other end black at 0.18 leaves about 15.6, stored as
  // 0x0F, so blending drops the fraction.
  EXPECT_EQ(Argb(p.SurfaceGradient()), (std::vector<uint32_t>{0xFF1A363A, 0xFF152B35, 0xFF0F2024}));
  // surfaceRaised is translucent, so the row gradient stays translucent.
  EXPECT_EQ(Argb(p.RowGradient()), (std::vector<uint32_t>{0x9B1C2842, 0x9C172443, 0xA3121C33}));
  // These stay opaque because their bases are. In the first, red 16 with 0.13 of the accent's 8
  // gives just under 15, stored as 0x0E.
  EXPECT_EQ(Argb(p.SelectionGradient()),
            (std::vector<uint32_t>{0xFF0E2530, 0xFF192544, 0xFF141A30}));
}

TEST(AppShadowsTest, PresetsFollowThePaletteShadowColour) {
  // One palette of each kind: the dark flat one casts a black shadow, the material one a shadow in
  // its own primary.
  const AppPalette dark = AppPalette::Derive(AppAccentTheme::kOcean, true);
  const AppPalette plush = AppPalette::Derive(AppAccentTheme::kLavenderCloud, true);
  // An opacity of 0.05 is 12.75 of 255, rounded to 13 or 0x0D; the deep preset's 0.24 is 61.2, so
  // 0x3D.
  EXPECT_EQ(AppShadows::Soft(dark), (std::vector<AppShadow>{{Color(0x0D000000), {0, 10}, 18, 0}}));
  EXPECT_EQ(AppShadows::Deep(dark), (std::vector<AppShadow>{{Color(0x3D000000), {0, 26}, 70, 0}}));
  // Alpha and geometry match the dark case and only the colour differs, as the presets take
  // nothing else from the palette.
  EXPECT_EQ(AppShadows::Soft(plush), (std::vector<AppShadow>{{Color(0x0D63418C), {0, 10}, 18, 0}}));
}

}  // namespace
}  // namespace lumitrove::app
