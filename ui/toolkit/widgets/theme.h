#pragma once

// Theme data: brightness, a colour scheme, text styles, the looks of snack bars, input fields
// and text selection, and extensions that the design system adds; carried down the tree by a
// scope and animated when it changes.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

#include "ui/toolkit/painting/decoration.h"
#include "ui/toolkit/text/text.h"
#include "ui/toolkit/tree/animation.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

enum class Brightness { kLight, kDark };

struct ColorScheme {
  Brightness brightness = Brightness::kDark;
  Color primary = Color(0xFF087F75);
  Color on_primary = Color(0xFFFFFFFF);
  Color secondary = Color(0xFF4C79FF);
  Color on_secondary = Color(0xFFFFFFFF);
  Color surface = Color(0xFF090D12);
  Color on_surface = Color(0xFFF2F5F1);
  Color error = Color(0xFFDF5A3F);
  Color on_error = Color(0xFFFFFFFF);
  Color outline = Color(0x33FFFFFF);

  // A scheme derived from one seed colour: the seed's hue in tones that read well on the
  // brightness (light tones on dark surfaces and the reverse).
  static ColorScheme FromSeed(Color seed, Brightness brightness);
  // What a disabled control draws: its content and its outline in the on-surface colour, faded.
  Color disabled_content() const { return on_surface.WithOpacity(0.38); }
  Color disabled_outline() const { return on_surface.WithOpacity(0.12); }
  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

struct TextTheme {
  TextStyle body_small{.size = 12};
  TextStyle body_medium{.size = 14};
  TextStyle body_large{.size = 16};
  TextStyle title_medium{.size = 16, .weight = 500};
  TextStyle title_large{.size = 22};
  TextStyle label_large{.size = 14, .weight = 500};
  friend bool operator==(const TextTheme&, const TextTheme&) = default;
};

struct SnackBarTheme {
  std::optional<Color> background{};
  TextStyle content_style{};
  double radius = 4;
  std::optional<BorderSide> border{};
  EdgeInsets margin = {16, 8, 16, 12};
  EdgeInsets padding = {16, 14, 16, 14};
  double elevation = 6;
  friend bool operator==(const SnackBarTheme&, const SnackBarTheme&) = default;
};

struct InputTheme {
  std::optional<Color> fill{};
  EdgeInsets content_padding = {12, 12, 12, 12};
  double radius = 4;
  Color border = Color(0x61000000);
  Color focused_border = Color(0xFF087F75);
  double focused_border_width = 2;
  // The label, hint, helper and icon colour; without it the text colour at 0.6, which a theme
  // whose field differs from its page may not read on.
  std::optional<Color> muted{};
  friend bool operator==(const InputTheme&, const InputTheme&) = default;
};

struct SelectionTheme {
  Color cursor = Color(0xFF087F75);
  Color selection = Color(0x66087F75);
  friend bool operator==(const SelectionTheme&, const SelectionTheme&) = default;
};

struct ThemeData {
  Brightness brightness = Brightness::kDark;
  ColorScheme color_scheme{};
  Color scaffold_background = Color(0xFF090D12);
  std::string font_family = kDefaultFontFamily;
  TextTheme text_theme{};
  SnackBarTheme snack_bar{};
  InputTheme input{};
  SelectionTheme selection{};
  // Values of the design system's own types, by type (one per type).
  std::map<std::type_index, std::shared_ptr<const void>> extensions{};

  template <typename T>
  const T* Extension() const {
    auto it = extensions.find(typeid(T));
    return it == extensions.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  template <typename T>
  void SetExtension(T value) {
    extensions[typeid(T)] = std::make_shared<const T>(std::move(value));
  }
  friend bool operator==(const ThemeData&, const ThemeData&) = default;
};

// Colours blended, everything else (brightness, extensions, sizes) taken from the nearer end.
ThemeData Lerp(const ThemeData& a, const ThemeData& b, double t);

struct Theme {
  ThemeData data{};
  WidgetRef child{};
  Key key{};
  bool UpdateShouldNotify(const Theme& old) const { return !(old.data == data); }
  // The nearest theme (registering a dependency), or the default one.
  static const ThemeData& Of(BuildContext& context);
};

// A theme that moves from the old data to new data over `duration`; also sets the default
// text style and icon colour from it.
struct AnimatedTheme {
  ThemeData data{};
  WidgetRef child{};
  Duration duration = std::chrono::milliseconds(200);
  Curve curve = curves::kLinear;
  Key key{};
  WidgetRef Build(BuildContext& context) const;
};

}  // namespace lumitrove::ui
