#pragma once

// Inks for the texts and icons whose colour the design leaves open, chosen so that they read on
// what lies behind them. Against a theme's surface, material themes keep their own colours (the
// surface is an image); on a known opaque ground every theme's ink is chosen.

#include <vector>

#include "app/design/palette.h"
#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {

// The accent as a link, a small action or a mark. A flat theme's accent that does not stand out
// from its surface gives way to the primary of the toolkit's colour scheme, the tone the scheme
// seeds from the theme for the ambient brightness; the dark one, which flat themes run with,
// reads on their surfaces.
ui::Color AccentInk(const AppPalette& palette, const ui::ColorScheme& scheme);

// The red of a destructive action on an opaque `ground`: the app's red, taken toward black or
// white, whichever stands further from the ground, until it reaches `ratio` there (text's
// 4.5:1; more for a ground that only approximates what lies under it).
ui::Color DangerInkOn(ui::Color ground, double ratio = 4.5);

// A switch knob on its `track`: the page's background or its ink, whichever stands further from
// the track, so a knob shows on a track in the accent however light or dark that is.
ui::Color KnobInkOn(const AppPalette& palette, ui::Color track);

// White or black for a label centred on a button filled with `fills` (the stops of an evenly
// spaced gradient, or one colour): whichever stands out more from the middle half of the fill,
// where the label lies whatever the gradient's direction.
ui::Color LabelInkOn(const std::vector<ui::Color>& fills);

}  // namespace lumitrove::app
