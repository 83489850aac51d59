/*
 * Checks the accent theme tables against a second copy of the same values written out by hand. The
 * kSpecCases rows hold the expected name, label, colours and gradients of a theme, the
 * kMaterialCases rows those of a material, and the tests walk them and compare with what the
 * lookups return. Because the lookups index by enumerator, a row out of place in the tables shows
 * up here as wrong colours or a wrong name. Other tests cover the rule for atmospheric themes and
 * the way stored names are read back.
 */
#include "app/design/accent_theme.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumitrove::app {
namespace {

using M = TactileMaterial;
using ui::Color;

// One expected theme, with plain integers for colours so that the rows stay readable and a failure
// can be compared as numbers.
struct SpecCase {
  AppAccentTheme theme;
  const char* name;
  const char* label;
  std::optional<TactileMaterial> material;
  uint32_t primary, secondary, tertiary, soft;
  bool atmospheric;
  // An empty button_override means that the theme must have none. For the material themes `dark`
  // repeats `light`, as the spec does.
  std::vector<uint32_t> light, dark, hero, button_override;
};

// Colours in the same order as the fields of MaterialColors.
struct MaterialCase {
  TactileMaterial material;
  uint32_t primary, selected, paper, card, ink, muted;
};

// clang-format off
const SpecCase kSpecCases[] = {
    {AppAccentTheme::kLumitrove, "lumitrove", "Lumitrove", std::nullopt, 0xFF087F75, 0xFF4C79FF, 0xFF7657DC, 0xFFDFF5EF, false,
     {0xFFE1F7F0, 0xFFFFF7E4, 0xFFF0E7FF}, {0xFF020808, 0xFF07111A, 0xFF13071F}, {0xFF532A1A, 0xFF132522, 0xFF25499C}, {}},
    {AppAccentTheme::kOcean, "ocean", "Океан", std::nullopt, 0xFF006DD2, 0xFF00B8C8, 0xFF55D7FF, 0xFFD9F4FF, false,
     {0xFFDDF8FF, 0xFFEAF1FF, 0xFFD7EBFF}, {0xFF03111D, 0xFF082234, 0xFF003949}, {0xFF072B6D, 0xFF00496F, 0xFF00A99D}, {}},
    {AppAccentTheme::kEmerald, "emerald", "Изумруд", std::nullopt, 0xFF12834E, 0xFF43B86D, 0xFFB6C934, 0xFFE4F7E9, false,
     {0xFFE0F7E3, 0xFFF7F4D9, 0xFFDDF1D2}, {0xFF04140A, 0xFF0E1F17, 0xFF21320C}, {0xFF27320D, 0xFF0C4E32, 0xFF0D7A55}, {}},
    {AppAccentTheme::kGraphite, "graphite", "Графит", std::nullopt, 0xFF374151, 0xFF0EA5E9, 0xFF94A3B8, 0xFFE6EDF5, false,
     {0xFFE3E8EF, 0xFFF7F7F2, 0xFFE1F2FF}, {0xFF070A0F, 0xFF111827, 0xFF06283A}, {0xFF202631, 0xFF0F172A, 0xFF075985}, {}},
    {AppAccentTheme::kSunset, "sunset", "Закат", std::nullopt, 0xFFDF5A3F, 0xFFB13D8B, 0xFFF4A51C, 0xFFFFECE7, false,
     {0xFFFFEBDD, 0xFFFFE5F0, 0xFFF0E3FF}, {0xFF1D0804, 0xFF2B0E23, 0xFF321944}, {0xFF6E2114, 0xFF7D276C, 0xFF41235F}, {}},
    {AppAccentTheme::kSteampunk, "steampunk", "Стимпанк", std::nullopt, 0xFFC9782D, 0xFFE4B64F, 0xFF2F9A86, 0xFFFFE8C2, false,
     {0xFFFFE0B7, 0xFFFFF0D2, 0xFFE1F0E6}, {0xFF130A04, 0xFF261409, 0xFF102B27}, {0xFF5B250D, 0xFF7C4A1A, 0xFF134A42}, {}},
    {AppAccentTheme::kWhiteLaser, "whiteLaser", "Белый лазер", std::nullopt, 0xFFF6FBFF, 0xFF8EA2C6, 0xFF101827, 0xFFF2F6FF, false,
     {0xFFF5F8FF, 0xFFFFFFFF, 0xFFE8EDF8}, {0xFF000000, 0xFF050608, 0xFF0B0E13}, {0xFF050505, 0xFF151A22, 0xFFBFCBDF}, {}},
    {AppAccentTheme::kHacker, "hacker", "Хакер", std::nullopt, 0xFF00F56A, 0xFF00D7A7, 0xFF69FF1F, 0xFFDFFFF0, false,
     {0xFFE2FFE9, 0xFFF5FFF1, 0xFFDDF7E4}, {0xFF000603, 0xFF02140A, 0xFF001F0D}, {0xFF031007, 0xFF06451E, 0xFF00B85C}, {}},
    {AppAccentTheme::kAurora, "aurora", "Аврора", std::nullopt, 0xFF6AD3C0, 0xFFACA0E6, 0xFF739CCB, 0xFFD6F6EF, true,
     {0xFFE8F5F2, 0xFFF3F4FA, 0xFFEDE9F6}, {0xFF08131F, 0xFF163332, 0xFF151D33, 0xFF30243F}, {0xFF302742, 0xFF1B2440, 0xFF152D37}, {0xFF267B79, 0xFF555A94, 0xFF695381}},
    {AppAccentTheme::kSakura, "sakura", "Сакура", std::nullopt, 0xFFE6A5BB, 0xFFC1A2D9, 0xFFC18B9E, 0xFFF6DCE5, true,
     {0xFFFAECF0, 0xFFFFF4EF, 0xFFF1E7F2}, {0xFF1C101C, 0xFF402438, 0xFF251C31, 0xFF4C303E}, {0xFF302538, 0xFF3D273C, 0xFF30212E}, {0xFFA94D70, 0xFF895276, 0xFF75517D}},
    {AppAccentTheme::kAmethyst, "amethyst", "Аметист", std::nullopt, 0xFFC0A2F0, 0xFFD5A0D9, 0xFF92A1D8, 0xFFEBDDF8, true,
     {0xFFF1EAF9, 0xFFFAF2FD, 0xFFEAE7F6}, {0xFF130E22, 0xFF322344, 0xFF211D38, 0xFF3D2C4B}, {0xFF28233F, 0xFF342647, 0xFF251C37}, {0xFF7952B0, 0xFF88538F, 0xFF535D9D}},
    {AppAccentTheme::kAmber, "amber", "Янтарь", std::nullopt, 0xFFE3BD7A, 0xFFCAA0A1, 0xFFBB9872, 0xFFF4E7CF, true,
     {0xFFF7EFDF, 0xFFFFF9EF, 0xFFECE7DF}, {0xFF18130F, 0xFF372B20, 0xFF242227, 0xFF48362C}, {0xFF2C2528, 0xFF382B26, 0xFF2D251C}, {0xFF8B6331, 0xFF876047, 0xFF6C5261}},
    {AppAccentTheme::kLavenderCloud, "lavenderCloud", "Лавандовое облако", M::kPlush, 0xFF63418C, 0xFF418A79, 0xFF9C75C4, 0xFFE9DCF7, false,
     {0xFFF4EFFA, 0xFFF0F7F3, 0xFFF3EAFB}, {0xFFF4EFFA, 0xFFF0F7F3, 0xFFF3EAFB}, {0xFFF1E8FA, 0xFFE8F4EE, 0xFFF4EAF8}, {}},
    {AppAccentTheme::kRoseSatin, "roseSatin", "Розовый атлас", M::kSatin, 0xFF9A2755, 0xFFAD5375, 0xFFC47695, 0xFFF8D7E5, false,
     {0xFFFFEEF3, 0xFFFFF5F5, 0xFFFBE1EA}, {0xFFFFEEF3, 0xFFFFF5F5, 0xFFFBE1EA}, {0xFFFFE7EE, 0xFFFFF1F3, 0xFFF9D2E1}, {}},
    {AppAccentTheme::kCrystalCloud, "crystalCloud", "Хрустальное облако", M::kCrystal, 0xFF63418C, 0xFF418A79, 0xFF9C75C4, 0xFFE9DCF7, false,
     {0xFFF4EFFA, 0xFFF0F7F3, 0xFFF3EAFB}, {0xFFF4EFFA, 0xFFF0F7F3, 0xFFF3EAFB}, {0xFFF1E8FA, 0xFFE8F4EE, 0xFFF4EAF8}, {}},
    {AppAccentTheme::kNatureGlass, "natureGlass", "Природное стекло", M::kNature, 0xFF45562C, 0xFF266846, 0xFFA0B17A, 0xFFE6E8CF, false,
     {0xFFF4EFDF, 0xFFE6E8CF}, {0xFFF4EFDF, 0xFFE6E8CF}, {0xFFE6E8CF, 0xFFF4EFDF}, {}},
    {AppAccentTheme::kPaperSketch, "paperSketch", "Рисованная пастель", M::kPaper, 0xFF3D644B, 0xFFEAA487, 0xFFA7BCC7, 0xFFCAD4B8, false,
     {0xFFF8EBD1, 0xFFCAD4B8}, {0xFFF8EBD1, 0xFFCAD4B8}, {0xFFCAD4B8, 0xFFF8EBD1}, {}},
    {AppAccentTheme::kSaddleLeather, "saddleLeather", "Кожа и прострочка", M::kLeather, 0xFFF6D7A3, 0xFF7BC99A, 0xFFDD9A39, 0xFF895027, false,
     {0xFF29140B, 0xFF895027}, {0xFF29140B, 0xFF895027}, {0xFF895027, 0xFF29140B}, {}},
};
// Plush and crystal are meant to be equal, so this table cannot tell those two apart if they were
// swapped.
const MaterialCase kMaterialCases[] = {
    {M::kPlush, 0xFF63418C, 0xFFE0F2EC, 0xFFF4EFFA, 0xFFF3EAFB, 0xFF2D2347, 0xFF625578},
    {M::kSatin, 0xFF9A2755, 0xFFF7CADB, 0xFFFFEEF3, 0xFFFFE1EA, 0xFF4C1832, 0xFF77425B},
    {M::kCrystal, 0xFF63418C, 0xFFE0F2EC, 0xFFF4EFFA, 0xFFF3EAFB, 0xFF2D2347, 0xFF625578},
    {M::kNature, 0xFF45562C, 0xFFE1E8CA, 0xFFF4EFDF, 0xFFEFEDDA, 0xFF18260E, 0xFF5B614D},
    {M::kPaper, 0xFF3D644B, 0xFFCAD4B8, 0xFFF8EBD1, 0xFFF9DFC4, 0xFF30291E, 0xFF66634F},
    {M::kLeather, 0xFFF6D7A3, 0xFF975127, 0xFF29140B, 0xFF59301A, 0xFFFFE9BC, 0xFFE1CCAA},
};
// clang-format on

std::vector<uint32_t> Argb(std::span<const Color> colors) {
  // Turns a gradient into numbers so that it compares with a case row in one step, length
  // included. It takes a span, so it serves the stored lists as well as the vector and the array
  // that the two gradient methods return.
  std::vector<uint32_t> out;
  for (Color c : colors) out.push_back(c.argb());
  return out;
}

TEST(AccentThemeTest, EveryThemeCarriesItsConstantDescription) {
  // Stops the test on a mismatch, because the loop below uses the same index for both lists and
  // would read past the end of a shorter one.
  ASSERT_EQ(AllAccentThemes().size(), std::size(kSpecCases));
  for (size_t i = 0; i < std::size(kSpecCases); ++i) {
    const SpecCase& c = kSpecCases[i];
    SCOPED_TRACE(c.name);
    // The rows of kSpecCases are in picker order, so the position is checked along with the
    // content.
    EXPECT_EQ(AllAccentThemes()[i], c.theme) << "picker order";
    // Looked up by the enumerator and not by i, so this checks the order of the spec table
    // separately from the order of the picker.
    const AppAccentSpec& params = AccentSpecOf(c.theme);
    EXPECT_EQ(params.label, c.label);
    EXPECT_EQ(params.material, c.material);
    EXPECT_EQ(params.primary, Color(c.primary));
    EXPECT_EQ(params.secondary, Color(c.secondary));
    EXPECT_EQ(params.tertiary, Color(c.tertiary));
    EXPECT_EQ(params.soft, Color(c.soft));
    EXPECT_EQ(params.atmospheric, c.atmospheric);
    EXPECT_EQ(Argb(params.light_background), c.light);
    EXPECT_EQ(Argb(params.dark_background), c.dark);
    EXPECT_EQ(Argb(params.hero_gradient), c.hero);
    // Checked apart from the gradient itself: an override equal to the three accent colours would
    // give the same ButtonGradient and go unnoticed.
    EXPECT_EQ(params.button_gradient_override.has_value(), !c.button_override.empty());
    // The expected gradient is worked out from the row by the same rule: Ocean has no override and
    // expects 006DD2, 00B8C8, 55D7FF, while Aurora expects its own three button colours.
    const std::vector<uint32_t> button =
        c.button_override.empty() ? std::vector<uint32_t>{c.primary, c.secondary, c.tertiary}
                                  : c.button_override;
    EXPECT_EQ(Argb(params.ButtonGradient()), button);
    EXPECT_EQ(Argb(params.MarkGradient()), (std::vector<uint32_t>{c.primary, c.secondary}));
    EXPECT_EQ(AccentThemeIsDark(c.theme), !c.material.has_value());
  }
}

// Each comparison sets two booleans equal, so it fails both for an atmospheric theme without the
// trait and for another theme that has it. A new theme is covered as soon as it is in
// AllAccentThemes, with no row needed here.
TEST(AccentThemeTest, OnlyAtmosphericThemesHaveFourDarkColoursAndAButtonOverride) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    const AppAccentSpec& params = AccentSpecOf(theme);
    SCOPED_TRACE(std::string(AccentThemeName(theme)));
    EXPECT_EQ(params.dark_background.size() == 4, params.atmospheric);
    EXPECT_EQ(params.button_gradient_override.has_value(), params.atmospheric);
  }
}

TEST(AccentThemeTest, MaterialColoursMatchTheTable) {
  // The trace names the material, since the colour comparisons alone would not say which row
  // failed.
  for (const MaterialCase& c : kMaterialCases) {
    SCOPED_TRACE(std::string(TactileMaterialName(c.material)));
    const MaterialColors& m = MaterialColorsOf(c.material);
    EXPECT_EQ(m.primary, Color(c.primary));
    EXPECT_EQ(m.selected, Color(c.selected));
    EXPECT_EQ(m.paper, Color(c.paper));
    EXPECT_EQ(m.card, Color(c.card));
    EXPECT_EQ(m.ink, Color(c.ink));
    EXPECT_EQ(m.muted, Color(c.muted));
  }
}

// Goes both ways for every row: the enumerator gives the expected text, and that text gives the
// enumerator again. The literal names pin the stored form, so renaming a theme in the table fails
// here.
TEST(AccentThemeTest, StoredNamesReadBackAsTheSameTheme) {
  std::set<std::string_view> names;
  for (const SpecCase& c : kSpecCases) {
    EXPECT_EQ(AccentThemeName(c.theme), c.name);
    EXPECT_EQ(AccentThemeFromName(std::string_view(c.name)), c.theme);
    names.insert(AccentThemeName(c.theme));
  }
  // A set drops duplicates, so a smaller size means that two themes share a name; the search would
  // then return the first of them for both.
  EXPECT_EQ(names.size(), std::size(kSpecCases));
}

// The label only describes the case in a failure message. `stored` is optional because a missing
// name is a case of its own, apart from an empty one.
struct UnknownNameCase {
  const char* label;
  std::optional<std::string_view> stored;
};

// Most cases are near misses of real names: letter case, blanks on either side, and a material
// name in place of a theme name. The NUL case is built with an explicit length of 7, because a
// plain literal would end at the NUL and become the valid "aurora".
TEST(AccentThemeTest, AnythingButAnExactNameSelectsLumitrove) {
  const UnknownNameCase cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"capitalised", "Aurora"},
      {"upper case", "OCEAN"},
      {"padded", " aurora"},
      {"trailing blank", "aurora "},
      {"unknown word", "midnight"},
      {"material name", "plush"},
      {"with a NUL", std::string_view("aurora\0", 7)},
  };
  for (const UnknownNameCase& c : cases) {
    // Names the theme itself instead of kDefaultAccentTheme, so a changed default would fail here
    // too.
    EXPECT_EQ(AccentThemeFromName(c.stored), AppAccentTheme::kLumitrove) << c.label;
  }
  // Pins the constant on its own, which tells a changed default apart from a fault in the name
  // search.
  EXPECT_EQ(kDefaultAccentTheme, AppAccentTheme::kLumitrove);
}

}  // namespace
}  // namespace lumitrove::app
