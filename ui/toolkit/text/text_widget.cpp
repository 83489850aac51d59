/*
 * Turns text and icons into painted glyphs. Text and Icon each build a RichText with the style
 * already worked out, and RenderParagraph keeps one TextLayout for it. Set drops that layout when
 * an input changes, PerformLayout makes it again and fits it to the constraints, and Paint draws
 * the same layout, so what is measured is what is shown.
 */
#include "ui/toolkit/text/text_widget.h"

#include <glib.h>

#include <cmath>

#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {

void RenderParagraph::Set(const TextSpan& span, const TextStyle& base,
                          const TextLayoutOptions& options) {
  // The check of layout_ matters on the first call: inputs equal to the defaults would otherwise
  // return here without asking for a layout.
  if (span == span_ && base == base_ && options == options_ && layout_) return;
  span_ = span;
  base_ = base;
  options_ = options;
  layout_.reset();
  MarkNeedsLayout();
}

void RenderParagraph::PerformLayout() {
  if (!layout_) layout_ = std::make_unique<TextLayout>(span_, base_, options_);
  const BoxConstraints& c = constraints();
  layout_->Layout(c.min_width, c.max_width);
  set_size(c.Constrain(layout_->size()));
}

void RenderParagraph::Paint(PaintContext& context, Offset offset) {
  if (!layout_ || span_.PlainText().empty()) return;
  // Half a unit of slack keeps rounding from counting as overflow: in a box 100 wide, a layout of
  // 100.3 is drawn unclipped and one of 100.6 is clipped.
  const bool overflows =
      layout_->size().width > size().width + 0.5 || layout_->size().height > size().height + 0.5;
  Canvas& canvas = context.canvas();
  if (overflows) {
    canvas.Save();
    canvas.ClipRect(Rect::FromOriginSize(offset, size()));
  }
  canvas.DrawText(*layout_, offset);
  if (overflows) canvas.Restore();
}

TextStyle DefaultTextStyle::Of(BuildContext& context) {
  const DefaultTextStyle* scope = context.DependOn<DefaultTextStyle>();
  return (scope ? scope->style : TextStyle{}).Resolved();
}

WidgetRef Text::Build(BuildContext& context) const {
  const DefaultTextStyle* scope = context.DependOn<DefaultTextStyle>();
  const TextStyle base = scope ? scope->style : TextStyle{};
  const TextAlign resolved_align = align                   ? *align
                                   : scope && scope->align ? *scope->align
                                                           : TextAlign::kStart;
  // Merging comes before Resolved(), so defaults fill only what neither the inherited style nor
  // the text's own has set.
  return RichText{.text = TextSpan{.text = text, .style = base.Merge(style).Resolved()},
                  .align = resolved_align,
                  .max_lines = max_lines,
                  .overflow = overflow,
                  .soft_wrap = soft_wrap,
                  .text_scale = MediaQuery::Of(context).text_scale};
}

WidgetRef Icon::Build(BuildContext& context) const {
  const IconTheme* theme = context.DependOn<IconTheme>();
  const Color c = color ? *color : theme ? theme->color : Color(0xFF000000);
  // g_unichar_to_utf8 writes at most six bytes and no terminator, so the zeroed array supplies it.
  char utf8[8] = {};
  g_unichar_to_utf8(static_cast<gunichar>(icon.codepoint), utf8);
  return SizedBox{
      .width = size,
      .height = size,
      .child = Center{.child = RichText{.text = TextSpan{.text = utf8,
                                                         .style = {.color = c,
                                                                   .size = size,
                                                                   .weight = 400,
                                                                   .family = icon.family,
                                                                   .height = 1.0}},
                                        .soft_wrap = false}}};
}

}  // namespace lumitrove::ui
