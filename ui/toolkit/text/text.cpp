/*
 * Turns a tree of styled spans into one Pango layout and answers questions about its size, carets
 * and selections. Flatten joins the spans into one string with attributes over byte ranges; the
 * constructor gives both to Pango and measures the unwrapped width, and Layout then fits the text
 * to its limits and stores the size. Position and selection methods use byte offsets into the
 * joined text and read the layout as last configured. Layouts are made from one lazily created
 * context, which LoadApplicationFontConfig drops so that later ones use the new fonts.
 */
#include "ui/toolkit/text/text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>

namespace lumitrove::ui {
namespace {

// One context for every layout. Hinting is off and metrics are not rounded, so text measures
// the same at every device scale and in headless renders.
PangoContext*& SharedContextSlot() {
  // Handed out by reference so that SharedContext can fill the slot and LoadApplicationFontConfig
  // can empty it.
  static PangoContext* context = nullptr;
  return context;
}

PangoContext* SharedContext() {
  PangoContext*& context = SharedContextSlot();
  if (!context) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    // The context keeps its own copy of the options.
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
  }
  return context;
}

// Appends a span's own text before its children's, the order PlainText uses, so offsets agree
// between the two. A span "ab" with a child "c" gives "abc" with ranges 0 to 2 and 2 to 3.
// Children inherit the merged style, not the resolved one, so defaults are filled in only where
// attributes are made.
void Flatten(const TextSpan& span, const TextStyle& inherited, double scale, std::string& text,
             PangoAttrList* attrs) {
  const TextStyle style = inherited.Merge(span.style);
  if (!span.text.empty()) {
    // Pango counts attribute ranges in bytes, not characters, with the end excluded; "é" takes
    // two.
    const auto start = static_cast<guint>(text.size());
    text += span.text;
    const auto end = static_cast<guint>(text.size());
    const TextStyle r = style.Resolved();
    auto add = [&](PangoAttribute* a) {
      // The range has to be set before the insert, because the list is ordered by start index. The
      // list then owns the attribute, so it is not freed here.
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(attrs, a);
    };
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, r.family.c_str());
    pango_font_description_set_weight(font,
                                      static_cast<PangoWeight>(std::clamp(*r.weight, 100, 1000)));
    // An absolute size is in device units, not points, so the font resolution does not alter it:
    // size 14 at scale 1 is 14 * 1024 = 14336 Pango units.
    pango_font_description_set_absolute_size(font, *r.size * scale * PANGO_SCALE);
    pango_font_description_set_style(font, *r.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    add(pango_attr_font_desc_new(font));
    // The attribute holds its own copy of the description.
    pango_font_description_free(font);
    const Color c = *r.color;
    // Multiplying by 257 widens 8 bits to Pango's 16 over the full range: 255 becomes 65535.
    add(pango_attr_foreground_new(c.red() * 257, c.green() * 257, c.blue() * 257));
    // Pango reads an alpha of 0 as "not set" and paints opaque; 1 in 65535 paints nothing.
    add(pango_attr_foreground_alpha_new(static_cast<guint16>(std::max(1, c.alpha() * 257))));
    if (*r.letter_spacing != 0) {
      add(pango_attr_letter_spacing_new(static_cast<int>(*r.letter_spacing * scale * PANGO_SCALE)));
    }
    if (*r.height > 0) {
      add(pango_attr_line_height_new_absolute(
          static_cast<int>(*r.height * *r.size * scale * PANGO_SCALE)));
    }
    if (*r.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  }
  for (const TextSpan& child : span.children) Flatten(child, style, scale, text, attrs);
}

}  // namespace

// Fields set in the argument win. The optional fields are tested for presence, so an explicit
// false or 0 still overrides; the family is a plain string, and there empty means not set.
TextStyle TextStyle::Merge(const TextStyle& o) const {
  TextStyle s = *this;
  if (o.color) s.color = o.color;
  if (o.size) s.size = o.size;
  if (o.weight) s.weight = o.weight;
  if (!o.family.empty()) s.family = o.family;
  if (o.height) s.height = o.height;
  if (o.letter_spacing) s.letter_spacing = o.letter_spacing;
  if (o.italic) s.italic = o.italic;
  if (o.underline) s.underline = o.underline;
  return s;
}

// Gives the optional fields a value, which is what lets Flatten dereference them unchecked.
TextStyle TextStyle::Resolved() const {
  TextStyle defaults{.color = Color(0xFF000000),
                     .size = 14,
                     .weight = 400,
                     .family = kDefaultFontFamily,
                     .height = 0,
                     .letter_spacing = 0,
                     .italic = false,
                     .underline = false};
  return defaults.Merge(*this);
}

std::string TextSpan::PlainText() const {
  std::string s = text;
  for (const TextSpan& c : children) s += c.PlainText();
  return s;
}

TextLayout::TextLayout(const TextSpan& span, const TextStyle& base,
                       const TextLayoutOptions& options)
    : layout_(pango_layout_new(SharedContext())), options_(options) {
  PangoAttrList* attrs = pango_attr_list_new();
  Flatten(span, base, options.text_scale, text_, attrs);
  // Plain text only: pango never parses markup here.
  pango_layout_set_text(layout_, text_.data(), static_cast<int>(text_.size()));
  pango_layout_set_attributes(layout_, attrs);
  // The layout holds its own reference to the list.
  pango_attr_list_unref(attrs);
  pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  switch (options.align) {
    case TextAlign::kStart:
      pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
      break;
    case TextAlign::kCenter:
      pango_layout_set_alignment(layout_, PANGO_ALIGN_CENTER);
      break;
    case TextAlign::kEnd:
      pango_layout_set_alignment(layout_, PANGO_ALIGN_RIGHT);
      break;
    case TextAlign::kJustify:
      pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
      pango_layout_set_justify(layout_, TRUE);
      break;
  }
  PangoRectangle logical;
  // With a width of -1 lines break only where the text itself breaks, so this measures the widest
  // paragraph. Layout relies on it as the width the text would like to have.
  pango_layout_set_width(layout_, -1);
  pango_layout_get_extents(layout_, nullptr, &logical);
  intrinsic_width_ = static_cast<double>(logical.width) / PANGO_SCALE;
}

TextLayout::~TextLayout() { g_object_unref(layout_); }

// Can be called again with other limits: the width, ellipsis and height settings are written on
// every path and the clip results are reset, so nothing carries over from an earlier call.
void TextLayout::Layout(double min_width, double max_width) {
  const bool ellipsis = options_.overflow == TextOverflow::kEllipsis;
  // A maximum below the minimum is raised to it, as clamp needs ordered bounds. Text 300 wide gets
  // 200 within 0 to 200, and stays 300 within 0 to 500.
  double width = std::clamp(intrinsic_width_, min_width, std::max(min_width, max_width));
  const bool bounded = std::isfinite(max_width);
  if (bounded && (options_.soft_wrap || ellipsis || options_.align != TextAlign::kStart)) {
    // Rounded up, since losing a fraction of a unit could wrap text that just fits.
    pango_layout_set_width(layout_, static_cast<int>(std::ceil(width * PANGO_SCALE)));
  } else {
    pango_layout_set_width(layout_, -1);
  }
  if (!options_.soft_wrap && bounded && !ellipsis) {
    // No wrapping wanted: a width wider than any line keeps every paragraph on one line while
    // alignment still works inside the box.
    pango_layout_set_width(
        layout_, static_cast<int>(std::ceil(std::max(width, intrinsic_width_) * PANGO_SCALE)));
  }
  if (ellipsis && bounded) {
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
    // Pango reads a negative height as a number of lines per paragraph. Wrapped text with
    // max_lines 2 passes -2; without wrapping, or without a line limit, it is -1, one line per
    // paragraph.
    const int lines = options_.soft_wrap ? options_.max_lines.value_or(0) : 1;
    pango_layout_set_height(layout_, lines > 0 ? -lines : -1);
  } else {
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_height(layout_, -1);
  }
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  double height = static_cast<double>(logical.height) / PANGO_SCALE;
  clip_height_ = 0;
  exceeded_ = false;
  const int lines = pango_layout_get_line_count(layout_);
  // The surplus lines stay in the Pango layout; only the reported height shrinks, to the bottom of
  // the last line allowed. For max_lines 3 the iterator steps twice, from the first line to the
  // third.
  if (options_.max_lines && lines > *options_.max_lines && *options_.max_lines > 0) {
    exceeded_ = true;
    PangoLayoutIter* iter = pango_layout_get_iter(layout_);
    for (int i = 0; i + 1 < *options_.max_lines; ++i) pango_layout_iter_next_line(iter);
    PangoRectangle line;
    pango_layout_iter_get_line_extents(iter, nullptr, &line);
    pango_layout_iter_free(iter);
    height = static_cast<double>(line.y + line.height) / PANGO_SCALE;
    clip_height_ = height;
  }
  // Ellipsized text may stay within max_lines, so the line count alone would miss that some of it
  // is hidden.
  if (is_ellipsized()) exceeded_ = true;
  if (!bounded) width = intrinsic_width_;
  size_ = {width, height};
}

int TextLayout::line_count() const {
  const int lines = pango_layout_get_line_count(layout_);
  // Pango still counts the lines that Layout clipped, hence the cap.
  return options_.max_lines ? std::min(lines, *options_.max_lines) : lines;
}

bool TextLayout::is_ellipsized() const { return pango_layout_is_ellipsized(layout_); }

// Pango returns the character hit and, for its trailing half, how many characters to step over. A
// hit on the right half of "é" at byte 0 gives index 0 and trailing 1, so the result is byte 2.
// Stepping by whole UTF-8 characters keeps the offset off the middle of one, and the loop stops at
// the end of the text.
int TextLayout::OffsetForPosition(Offset point) const {
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout_, static_cast<int>(point.dx * PANGO_SCALE),
                           static_cast<int>(point.dy * PANGO_SCALE), &index, &trailing);
  const char* p = text_.c_str() + index;
  for (; trailing > 0 && *p; --trailing) p = g_utf8_next_char(p);
  return static_cast<int>(p - text_.c_str());
}

Rect TextLayout::CaretRect(int byte_offset) const {
  PangoRectangle strong;
  // The clamp lets a caller pass an offset left over from longer text. Pango's cursor rectangle
  // has no width, so the caret is given a width of 1.
  pango_layout_get_cursor_pos(layout_, std::clamp(byte_offset, 0, static_cast<int>(text_.size())),
                              &strong, nullptr);
  return Rect::FromLTWH(static_cast<double>(strong.x) / PANGO_SCALE,
                        static_cast<double>(strong.y) / PANGO_SCALE, 1,
                        static_cast<double>(strong.height) / PANGO_SCALE);
}

std::vector<Rect> TextLayout::SelectionRects(int start, int end) const {
  std::vector<Rect> rects;
  if (end <= start) return rects;
  PangoLayoutIter* iter = pango_layout_get_iter(layout_);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    const int line_start = line->start_index;
    const int line_end = line->start_index + line->length;
    const int s = std::max(start, line_start);
    const int e = std::min(end, line_end);
    // Skips lines the selection misses, but keeps one where it covers just the line's end: in
    // "ab\ncd" with 2 to 4, the first line has s = e = 2 and stays. The continue jumps to the loop
    // condition, which still moves the iterator on.
    if (s >= e && !(s == e && end > line_end && line_end == s)) continue;
    PangoRectangle extents;
    pango_layout_iter_get_line_extents(iter, nullptr, &extents);
    int* ranges = nullptr;
    int n = 0;
    // Text that mixes writing directions can split one byte range into separate pieces on a line,
    // so this returns n pairs of left and right edges. The array is allocated by Pango and has to
    // be freed for each line.
    pango_layout_line_get_x_ranges(line, s, e, &ranges, &n);
    for (int i = 0; i < n; ++i) {
      rects.push_back(Rect{static_cast<double>(ranges[2 * i]) / PANGO_SCALE,
                           static_cast<double>(extents.y) / PANGO_SCALE,
                           static_cast<double>(ranges[2 * i + 1]) / PANGO_SCALE,
                           static_cast<double>(extents.y + extents.height) / PANGO_SCALE});
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return rects;
}

// The current configuration and font map are replaced only after the file has loaded, so an error
// leaves the fonts as they were. Layouts that already exist keep their old context; call this
// before creating text that needs the new fonts.
base::Status LoadApplicationFontConfig(const std::string& path) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return base::Error("fontconfig: cannot load the system configuration");
  // FcTrue makes a file that cannot be read a failure instead of being passed over.
  if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue)) {
    FcConfigDestroy(config);
    return base::Error("fontconfig: cannot load " + path);
  }
  // Builds the font set again, since the file just parsed may have added font directories.
  FcConfigBuildFonts(config);
  FcConfigSetCurrent(config);
  // Asks for the FreeType kind of map by name, because the cast below needs one backed by
  // fontconfig.
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  // The font map has taken its own reference by now, so ours can go.
  FcConfigDestroy(config);
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  g_object_unref(map);
  PangoContext*& context = SharedContextSlot();
  // Releases only the slot's reference; living layouts hold their own. The next SharedContext call
  // builds a context from the new default map.
  if (context) g_object_unref(context);
  context = nullptr;
  return base::Ok();
}

}  // namespace lumitrove::ui
