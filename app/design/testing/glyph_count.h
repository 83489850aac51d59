#pragma once

// What a test asks of the text a widget tree drew: glyphs its fonts did not have.

#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app::testing {

// The glyphs drawn as unknown-glyph boxes across every paragraph of the tree, so 0 when the
// bundled fonts cover all the text.
int UnknownGlyphs(ui::testing::WidgetTester& tester);

}  // namespace lumitrove::app::testing
