/*
 * Holds the constant design data of the accent themes and looks it up by enumerator. Names, specs
 * and material colours sit in arrays indexed by the enumerator's value, so each table must list
 * its rows in the order of its enumeration. The specs are put together by three small builders,
 * one per kind of theme, which all end in Themed, and they point at the gradient arrays instead of
 * holding copies. Only the way back from a stored name needs a search, and it falls back to the
 * default theme.
 */
#include "app/design/accent_theme.h"

namespace lumitrove::app {
namespace {

using ui::Color;

// This order is what AllAccentThemes hands out, so moving an entry moves it in the picker.
// AccentThemeFromName also searches through this list, so a theme left out here could not be
// restored from its stored name.
constexpr std::array<AppAccentTheme, kAccentThemeCount> kThemes = {
    AppAccentTheme::kLumitrove,     AppAccentTheme::kOcean,       AppAccentTheme::kEmerald,
    AppAccentTheme::kGraphite,      AppAccentTheme::kSunset,      AppAccentTheme::kSteampunk,
    AppAccentTheme::kWhiteLaser,    AppAccentTheme::kHacker,      AppAccentTheme::kAurora,
    AppAccentTheme::kSakura,        AppAccentTheme::kAmethyst,    AppAccentTheme::kAmber,
    AppAccentTheme::kLavenderCloud, AppAccentTheme::kRoseSatin,   AppAccentTheme::kCrystalCloud,
    AppAccentTheme::kNatureGlass,   AppAccentTheme::kPaperSketch, AppAccentTheme::kSaddleLeather,
};

// Indexed by AppAccentTheme, and written without the leading k: kWhiteLaser is "whiteLaser". These
// strings are the stored form, so a changed spelling would make a saved theme read back as the
// default. The array size is fixed, so a forgotten last entry would still compile and become an
// empty name.
constexpr std::array<std::string_view, kAccentThemeCount> kThemeNames = {
    "lumitrove",     "ocean",     "emerald",      "graphite",    "sunset",      "steampunk",
    "whiteLaser",    "hacker",    "aurora",       "sakura",      "amethyst",    "amber",
    "lavenderCloud", "roseSatin", "crystalCloud", "natureGlass", "paperSketch", "saddleLeather",
};

// Indexed by TactileMaterial. Each row gives primary, selected, paper, card, ink and muted by
// position, so two swapped colours would still compile. The primary repeats the primary of the
// theme built on that material in Specs(), so a change to one needs the same change in the other.
// The leading FF of each value is the alpha byte, fully opaque.
constexpr std::array<MaterialColors, 6> kMaterialColors = {{
    // plush
    {Color(0xFF63418C), Color(0xFFE0F2EC), Color(0xFFF4EFFA), Color(0xFFF3EAFB), Color(0xFF2D2347),
     Color(0xFF625578)},
    // satin
    {Color(0xFF9A2755), Color(0xFFF7CADB), Color(0xFFFFEEF3), Color(0xFFFFE1EA), Color(0xFF4C1832),
     Color(0xFF77425B)},
    // crystal shares every colour with plush
    {Color(0xFF63418C), Color(0xFFE0F2EC), Color(0xFFF4EFFA), Color(0xFFF3EAFB), Color(0xFF2D2347),
     Color(0xFF625578)},
    // nature
    {Color(0xFF45562C), Color(0xFFE1E8CA), Color(0xFFF4EFDF), Color(0xFFEFEDDA), Color(0xFF18260E),
     Color(0xFF5B614D)},
    // paper
    {Color(0xFF3D644B), Color(0xFFCAD4B8), Color(0xFFF8EBD1), Color(0xFFF9DFC4), Color(0xFF30291E),
     Color(0xFF66634F)},
    // leather
    {Color(0xFFF6D7A3), Color(0xFF975127), Color(0xFF29140B), Color(0xFF59301A), Color(0xFFFFE9BC),
     Color(0xFFE1CCAA)},
}};

// Gradient lists, one constant array per list so the specs can point at them.
constexpr Color kLumitroveLight[] = {Color(0xFFE1F7F0), Color(0xFFFFF7E4), Color(0xFFF0E7FF)};
// The specs keep spans to these arrays, which works because arrays at namespace scope live as long
// as the program. A local array in their place would leave the spans dangling.
constexpr Color kLumitroveDark[] = {Color(0xFF020808), Color(0xFF07111A), Color(0xFF13071F)};
constexpr Color kLumitroveHero[] = {Color(0xFF532A1A), Color(0xFF132522), Color(0xFF25499C)};
constexpr Color kOceanLight[] = {Color(0xFFDDF8FF), Color(0xFFEAF1FF), Color(0xFFD7EBFF)};
constexpr Color kOceanDark[] = {Color(0xFF03111D), Color(0xFF082234), Color(0xFF003949)};
constexpr Color kOceanHero[] = {Color(0xFF072B6D), Color(0xFF00496F), Color(0xFF00A99D)};
constexpr Color kEmeraldLight[] = {Color(0xFFE0F7E3), Color(0xFFF7F4D9), Color(0xFFDDF1D2)};
constexpr Color kEmeraldDark[] = {Color(0xFF04140A), Color(0xFF0E1F17), Color(0xFF21320C)};
constexpr Color kEmeraldHero[] = {Color(0xFF27320D), Color(0xFF0C4E32), Color(0xFF0D7A55)};
constexpr Color kGraphiteLight[] = {Color(0xFFE3E8EF), Color(0xFFF7F7F2), Color(0xFFE1F2FF)};
constexpr Color kGraphiteDark[] = {Color(0xFF070A0F), Color(0xFF111827), Color(0xFF06283A)};
constexpr Color kGraphiteHero[] = {Color(0xFF202631), Color(0xFF0F172A), Color(0xFF075985)};
constexpr Color kSunsetLight[] = {Color(0xFFFFEBDD), Color(0xFFFFE5F0), Color(0xFFF0E3FF)};
constexpr Color kSunsetDark[] = {Color(0xFF1D0804), Color(0xFF2B0E23), Color(0xFF321944)};
constexpr Color kSunsetHero[] = {Color(0xFF6E2114), Color(0xFF7D276C), Color(0xFF41235F)};
constexpr Color kSteampunkLight[] = {Color(0xFFFFE0B7), Color(0xFFFFF0D2), Color(0xFFE1F0E6)};
constexpr Color kSteampunkDark[] = {Color(0xFF130A04), Color(0xFF261409), Color(0xFF102B27)};
constexpr Color kSteampunkHero[] = {Color(0xFF5B250D), Color(0xFF7C4A1A), Color(0xFF134A42)};
constexpr Color kWhiteLaserLight[] = {Color(0xFFF5F8FF), Color(0xFFFFFFFF), Color(0xFFE8EDF8)};
constexpr Color kWhiteLaserDark[] = {Color(0xFF000000), Color(0xFF050608), Color(0xFF0B0E13)};
constexpr Color kWhiteLaserHero[] = {Color(0xFF050505), Color(0xFF151A22), Color(0xFFBFCBDF)};
constexpr Color kHackerLight[] = {Color(0xFFE2FFE9), Color(0xFFF5FFF1), Color(0xFFDDF7E4)};
constexpr Color kHackerDark[] = {Color(0xFF000603), Color(0xFF02140A), Color(0xFF001F0D)};
constexpr Color kHackerHero[] = {Color(0xFF031007), Color(0xFF06451E), Color(0xFF00B85C)};
constexpr Color kAuroraLight[] = {Color(0xFFE8F5F2), Color(0xFFF3F4FA), Color(0xFFEDE9F6)};
// Dark lists of the atmospheric themes have four colours where the flat ones have three. A span
// carries its own length, so code that draws a gradient must take the count from it and not assume
// three.
constexpr Color kAuroraDark[] = {Color(0xFF08131F), Color(0xFF163332), Color(0xFF151D33),
                                 Color(0xFF30243F)};
constexpr Color kAuroraHero[] = {Color(0xFF302742), Color(0xFF1B2440), Color(0xFF152D37)};
// Stands in for the gradient that ButtonGradient would otherwise build from the theme's primary,
// secondary and tertiary; for this theme those are the much lighter 6AD3C0, ACA0E6 and 739CCB.
constexpr Color kAuroraButton[] = {Color(0xFF267B79), Color(0xFF555A94), Color(0xFF695381)};
constexpr Color kSakuraLight[] = {Color(0xFFFAECF0), Color(0xFFFFF4EF), Color(0xFFF1E7F2)};
constexpr Color kSakuraDark[] = {Color(0xFF1C101C), Color(0xFF402438), Color(0xFF251C31),
                                 Color(0xFF4C303E)};
constexpr Color kSakuraHero[] = {Color(0xFF302538), Color(0xFF3D273C), Color(0xFF30212E)};
constexpr Color kSakuraButton[] = {Color(0xFFA94D70), Color(0xFF895276), Color(0xFF75517D)};
constexpr Color kAmethystLight[] = {Color(0xFFF1EAF9), Color(0xFFFAF2FD), Color(0xFFEAE7F6)};
constexpr Color kAmethystDark[] = {Color(0xFF130E22), Color(0xFF322344), Color(0xFF211D38),
                                   Color(0xFF3D2C4B)};
constexpr Color kAmethystHero[] = {Color(0xFF28233F), Color(0xFF342647), Color(0xFF251C37)};
constexpr Color kAmethystButton[] = {Color(0xFF7952B0), Color(0xFF88538F), Color(0xFF535D9D)};
constexpr Color kAmberLight[] = {Color(0xFFF7EFDF), Color(0xFFFFF9EF), Color(0xFFECE7DF)};
constexpr Color kAmberDark[] = {Color(0xFF18130F), Color(0xFF372B20), Color(0xFF242227),
                                Color(0xFF48362C)};
constexpr Color kAmberHero[] = {Color(0xFF2C2528), Color(0xFF382B26), Color(0xFF2D251C)};
constexpr Color kAmberButton[] = {Color(0xFF8B6331), Color(0xFF876047), Color(0xFF6C5261)};
// Plush and crystal share the lavender lists.
constexpr Color kLavenderLight[] = {Color(0xFFF4EFFA), Color(0xFFF0F7F3), Color(0xFFF3EAFB)};
constexpr Color kLavenderHero[] = {Color(0xFFF1E8FA), Color(0xFFE8F4EE), Color(0xFFF4EAF8)};
constexpr Color kRoseLight[] = {Color(0xFFFFEEF3), Color(0xFFFFF5F5), Color(0xFFFBE1EA)};
constexpr Color kRoseHero[] = {Color(0xFFFFE7EE), Color(0xFFFFF1F3), Color(0xFFF9D2E1)};
// From here on the lists have two colours, and each hero list is the light list reversed. The
// light list runs from the material's `paper` colour to the theme's `soft` colour, here F4EFDF to
// E6E8CF, so these values are repeated in three places.
constexpr Color kNatureLight[] = {Color(0xFFF4EFDF), Color(0xFFE6E8CF)};
constexpr Color kNatureHero[] = {Color(0xFFE6E8CF), Color(0xFFF4EFDF)};
constexpr Color kPaperLight[] = {Color(0xFFF8EBD1), Color(0xFFCAD4B8)};
constexpr Color kPaperHero[] = {Color(0xFFCAD4B8), Color(0xFFF8EBD1)};
// These browns are dark, yet they are the "light" list: a theme with a material counts as light in
// AccentThemeIsDark whatever its colours are.
constexpr Color kLeatherLight[] = {Color(0xFF29140B), Color(0xFF895027)};
constexpr Color kLeatherHero[] = {Color(0xFF895027), Color(0xFF29140B)};

// The one place that fills an AppAccentSpec. The initialiser goes by position, so it must follow
// the order of the fields in the header; many neighbours share a type, and a swap among them would
// compile unnoticed. The spans are stored as they come, so whatever is passed must outlive the
// spec.
AppAccentSpec Themed(std::optional<TactileMaterial> material, std::string_view label,
                     uint32_t primary, uint32_t secondary, uint32_t tertiary, uint32_t soft,
                     std::span<const Color> light, std::span<const Color> dark,
                     std::span<const Color> hero, std::optional<std::span<const Color>> button,
                     bool atmospheric) {
  return AppAccentSpec{
      material, label, Color(primary), Color(secondary), Color(tertiary), Color(soft),
      light,    dark,  hero,           button,           atmospheric};
}

// A theme with neither material nor button override: it runs dark, and its button gradient is made
// from its three accent colours.
AppAccentSpec Flat(std::string_view label, uint32_t primary, uint32_t secondary, uint32_t tertiary,
                   uint32_t soft, std::span<const Color> light, std::span<const Color> dark,
                   std::span<const Color> hero) {
  return Themed(std::nullopt, label, primary, secondary, tertiary, soft, light, dark, hero,
                std::nullopt, /*atmospheric=*/false);
}

// Takes the button list as a plain span, not an optional one, so an atmospheric theme cannot be
// declared without its override. With no material it runs dark, like a flat theme.
AppAccentSpec Atmospheric(std::string_view label, uint32_t primary, uint32_t secondary,
                          uint32_t tertiary, uint32_t soft, std::span<const Color> light,
                          std::span<const Color> dark, std::span<const Color> hero,
                          std::span<const Color> button) {
  return Themed(std::nullopt, label, primary, secondary, tertiary, soft, light, dark, hero, button,
                /*atmospheric=*/true);
}

// A material theme's dark list equals its light list; it is never used.
AppAccentSpec Material(TactileMaterial material, std::string_view label, uint32_t primary,
                       uint32_t secondary, uint32_t tertiary, uint32_t soft,
                       std::span<const Color> light, std::span<const Color> hero) {
  return Themed(material, label, primary, secondary, tertiary, soft, light, light, hero,
                std::nullopt, /*atmospheric=*/false);
}

// The table is built on the first call and kept until the program ends, so references into it stay
// valid. Initialisation of a function's static is thread-safe in C++, and callers need no set-up
// call first.
const std::array<AppAccentSpec, kAccentThemeCount>& Specs() {
  using M = TactileMaterial;
  // Row n describes the enumerator with value n, and no row names its theme. Inserting or moving a
  // row without the same change in AppAccentTheme, kThemes and kThemeNames would give themes each
  // other's colours and labels.
  static const std::array<AppAccentSpec, kAccentThemeCount> kSpecs = {
      Flat("Lumitrove", 0xFF087F75, 0xFF4C79FF, 0xFF7657DC, 0xFFDFF5EF, kLumitroveLight,
           kLumitroveDark, kLumitroveHero),
      Flat("Океан", 0xFF006DD2, 0xFF00B8C8, 0xFF55D7FF, 0xFFD9F4FF, kOceanLight, kOceanDark,
           kOceanHero),
      Flat("Изумруд", 0xFF12834E, 0xFF43B86D, 0xFFB6C934, 0xFFE4F7E9, kEmeraldLight, kEmeraldDark,
           kEmeraldHero),
      Flat("Графит", 0xFF374151, 0xFF0EA5E9, 0xFF94A3B8, 0xFFE6EDF5, kGraphiteLight, kGraphiteDark,
           kGraphiteHero),
      Flat("Закат", 0xFFDF5A3F, 0xFFB13D8B, 0xFFF4A51C, 0xFFFFECE7, kSunsetLight, kSunsetDark,
           kSunsetHero),
      Flat("Стимпанк", 0xFFC9782D, 0xFFE4B64F, 0xFF2F9A86, 0xFFFFE8C2, kSteampunkLight,
           kSteampunkDark, kSteampunkHero),
      Flat("Белый лазер", 0xFFF6FBFF, 0xFF8EA2C6, 0xFF101827, 0xFFF2F6FF, kWhiteLaserLight,
           kWhiteLaserDark, kWhiteLaserHero),
      Flat("Хакер", 0xFF00F56A, 0xFF00D7A7, 0xFF69FF1F, 0xFFDFFFF0, kHackerLight, kHackerDark,
           kHackerHero),
      Atmospheric("Аврора", 0xFF6AD3C0, 0xFFACA0E6, 0xFF739CCB, 0xFFD6F6EF, kAuroraLight,
                  kAuroraDark, kAuroraHero, kAuroraButton),
      Atmospheric("Сакура", 0xFFE6A5BB, 0xFFC1A2D9, 0xFFC18B9E, 0xFFF6DCE5, kSakuraLight,
                  kSakuraDark, kSakuraHero, kSakuraButton),
      Atmospheric("Аметист", 0xFFC0A2F0, 0xFFD5A0D9, 0xFF92A1D8, 0xFFEBDDF8, kAmethystLight,
                  kAmethystDark, kAmethystHero, kAmethystButton),
      Atmospheric("Янтарь", 0xFFE3BD7A, 0xFFCAA0A1, 0xFFBB9872, 0xFFF4E7CF, kAmberLight, kAmberDark,
                  kAmberHero, kAmberButton),
      Material(M::kPlush, "Лавандовое облако", 0xFF63418C, 0xFF418A79, 0xFF9C75C4, 0xFFE9DCF7,
               kLavenderLight, kLavenderHero),
      Material(M::kSatin, "Розовый атлас", 0xFF9A2755, 0xFFAD5375, 0xFFC47695, 0xFFF8D7E5,
               kRoseLight, kRoseHero),
      Material(M::kCrystal, "Хрустальное облако", 0xFF63418C, 0xFF418A79, 0xFF9C75C4, 0xFFE9DCF7,
               kLavenderLight, kLavenderHero),
      Material(M::kNature, "Природное стекло", 0xFF45562C, 0xFF266846, 0xFFA0B17A, 0xFFE6E8CF,
               kNatureLight, kNatureHero),
      Material(M::kPaper, "Рисованная пастель", 0xFF3D644B, 0xFFEAA487, 0xFFA7BCC7, 0xFFCAD4B8,
               kPaperLight, kPaperHero),
      Material(M::kLeather, "Кожа и прострочка", 0xFFF6D7A3, 0xFF7BC99A, 0xFFDD9A39, 0xFF895027,
               kLeatherLight, kLeatherHero),
  };
  return kSpecs;
}

}  // namespace

std::span<const AppAccentTheme> AllAccentThemes() { return kThemes; }

// The index is not checked, so `theme` must be one of the enumerators. Text from storage has to
// come in through AccentThemeFromName, not through a cast.
std::string_view AccentThemeName(AppAccentTheme theme) {
  return kThemeNames[static_cast<size_t>(theme)];
}

// A missing name returns at once; otherwise the names are compared one after another. "ocean"
// fails against "lumitrove" and matches the second entry, while "OCEAN" runs through the whole
// list and ends at the default. The comparison includes the length, so a trailing blank or NUL is
// a mismatch too.
AppAccentTheme AccentThemeFromName(std::optional<std::string_view> name) {
  if (!name) return kDefaultAccentTheme;
  for (AppAccentTheme theme : kThemes) {
    if (AccentThemeName(theme) == *name) return theme;
  }
  return kDefaultAccentTheme;
}

std::string_view TactileMaterialName(TactileMaterial material) {
  // Same order as TactileMaterial, since the enumerator is the index.
  static constexpr std::array<std::string_view, 6> kNames = {"plush",  "satin", "crystal",
                                                             "nature", "paper", "leather"};
  return kNames[static_cast<size_t>(material)];
}

// Returns a reference into the constant table, which callers may keep. The index is unchecked here
// as well.
const MaterialColors& MaterialColorsOf(TactileMaterial material) {
  return kMaterialColors[static_cast<size_t>(material)];
}

// Returns a new vector because the three-colour case has no array to point at. Aurora gives its
// override 267B79, 555A94, 695381; Ocean, which has none, gives 006DD2, 00B8C8, 55D7FF.
std::vector<Color> AppAccentSpec::ButtonGradient() const {
  if (button_gradient_override) {
    // The braces pick the vector's iterator-range constructor and copy the colours out of the
    // span.
    return {button_gradient_override->begin(), button_gradient_override->end()};
  }
  return {primary, secondary, tertiary};
}

// The reference stays valid for the rest of the program, and so do the spans in the spec.
const AppAccentSpec& AccentSpecOf(AppAccentTheme theme) {
  return Specs()[static_cast<size_t>(theme)];
}

}  // namespace lumitrove::app
