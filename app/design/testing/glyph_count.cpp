/*
 * Sums Pango's unknown-glyph counts over the RichText elements in the tester's tree; a paragraph
 * without a layout adds nothing, so pump the widgets before counting.
 */
#include "app/design/testing/glyph_count.h"

#include <pango/pango.h>

#include "ui/toolkit/text/text_widget.h"

namespace lumitrove::app::testing {

int UnknownGlyphs(ui::testing::WidgetTester& tester) {
  int unknown = 0;
  for (ui::Element* e : tester.FindAll(ui::testing::ByType<ui::RichText>())) {
    const auto* paragraph = dynamic_cast<const ui::RenderParagraph*>(e->render_object());
    if (paragraph && paragraph->layout()) {
      unknown += pango_layout_get_unknown_glyphs_count(paragraph->layout()->pango_layout());
    }
  }
  return unknown;
}

}  // namespace lumitrove::app::testing
