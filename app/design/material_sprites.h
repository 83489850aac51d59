#pragma once

#include <optional>
#include <string_view>

#include "ui/toolkit/painting/geometry.h"

// The sprite images of the material surfaces and where the drawn object sits inside each one
// (left, top, right, bottom in image pixels). The painters stretch exactly these rectangles onto
// their boxes and the asset generator draws each object into exactly its rectangle, so both read
// this one table.
namespace lumitrove::app {

struct SpriteRect {
  std::string_view name;  // file stem under assets/images/
  ui::Rect rect;
};

inline constexpr SpriteRect kCrystalSprites[] = {
    {"crystal-tile-lavender", {12, 58, 1513, 960}}, {"crystal-tile-mint", {13, 57, 1514, 961}},
    {"crystal-row-mint", {7, 198, 2051, 563}},      {"crystal-row-pink", {6, 197, 2052, 566}},
    {"crystal-row-blue", {7, 198, 2053, 566}},      {"crystal-pill-pink", {43, 71, 1894, 725}},
    {"crystal-pill-blue", {42, 67, 1902, 727}},     {"crystal-nav", {39, 102, 2132, 606}},
};

inline constexpr SpriteRect kPlushSprites[] = {
    {"lavender-fluffy-tile-mint", {56, 189, 1584, 815}},
    {"lavender-fluffy-tile", {79, 195, 1556, 757}},
    {"lavender-fluffy-row", {58, 116, 2109, 581}},
    {"lavender-fluffy-row-mint", {46, 114, 2127, 590}},
    {"lavender-fluffy-pill", {96, 98, 1964, 620}},
    {"lavender-fluffy-panel", {61, 53, 951, 1507}},
};

inline constexpr SpriteRect kPreviewSprites[] = {
    {"nature-location", {76, 130, 1558, 841}}, {"nature-panel", {60, 66, 1194, 1186}},
    {"nature-power", {39, 34, 1215, 1215}},    {"nature-route", {15, 105, 1619, 833}},
    {"paper-blue", {54, 67, 1202, 1188}},      {"paper-mint", {53, 68, 1202, 1190}},
    {"paper-panel", {53, 66, 1203, 1188}},     {"paper-power", {94, 95, 1192, 1188}},
    {"leather-panel", {45, 58, 1210, 1199}},   {"leather-pill", {79, 90, 1984, 673}},
    {"leather-power", {56, 41, 1198, 1175}},   {"leather-row", {11, 171, 2162, 538}},
    {"leather-tile", {24, 136, 1587, 860}},
};

// The plush tile sprites lose this many pixels at the bottom of their rectangle when drawn.
inline constexpr double kPlushTileCut = 78;

// The part of the plush tile texture that the plush subscription card tiles.
inline constexpr ui::Rect kFluffySubscriptionTexture{560, 260, 1040, 660};

// The satin cushion: a nine-slice image at exact scale 10 whose centre rectangle, in the
// image's logical pixels at that scale, is (17, 17)-(108.4, 108.4).
inline constexpr double kRoseCushionScale = 10;
inline constexpr ui::Rect kRoseCushionCenter{17, 17, 108.4, 108.4};

// The crystal frame: a nine-slice image whose centre, at scale k, is (300/k, 350/k)-(1130/k,
// 750/k); it is painted 15/k beyond the box's left and right edges and 96/k beyond its top and
// bottom, so the box edge lies at image pixel x 15 and y 96.
inline constexpr ui::Rect kCrystalFrameCenter{300, 350, 1130, 750};
inline constexpr ui::Offset kCrystalFrameOverhang{15, 96};

template <size_t kN>
constexpr std::optional<ui::Rect> FindSprite(const SpriteRect (&table)[kN], std::string_view name) {
  for (const SpriteRect& s : table) {
    if (s.name == name) return s.rect;
  }
  return std::nullopt;
}

}  // namespace lumitrove::app
