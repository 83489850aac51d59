#pragma once

// Measures how well each text of a drawn screen stands out from what lies under it. A screen
// comes as its layout report (which texts, where, in what colour) and three pictures of one
// laid-out tree: as shown, with no text painted ("under") and with every glyph filled in one
// marker colour ("marked"). The pixels where the marked and under pictures differ are a text's
// glyphs, whatever its colour, so a text as light as its background still fails instead of
// vanishing from the check. Whatever was painted over a text (a notice, a sheet) hides its
// glyphs in all three pictures, and the share of its ink still shown tells how much of it is
// covered; a translucent layer over it (a shadow, an overlay's rim) tints the marked glyphs,
// which tells those pixels from the ones in the open.

#include <cairo.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/painting/geometry.h"

namespace lumitrove::ui::contrast {

// A text line of a layout report. `value` stays escaped as the report writes it.
struct ReportedText {
  std::string value{};
  Rect rect{};
  Color color{};
  double size = 14;
  int weight = 400;
  double opacity = 1;
  // The area its glyphs fill, in square logical pixels; 0 when not reported.
  double ink = 0;
  bool icon = false;
  bool inactive = false;
  bool under_barrier = false;
};

struct Layout {
  double device_scale = 1;
  std::vector<ReportedText> texts;
};

// The text lines and the device scale line of a report; lines of other kinds are skipped.
base::Result<Layout> ParseLayout(const std::string& report);

// 3:1 for large text (24 and up, or 18.66 and up in bold) and for icons, 4.5:1 for the rest.
double RequiredContrast(const ReportedText& text);

struct Pictures {
  cairo_surface_t* shown;
  cairo_surface_t* under;
  cairo_surface_t* marked;
};

enum class Verdict { kPasses, kFails, kExempt, kNotShown };

struct Measurement {
  Verdict verdict = Verdict::kNotShown;
  // Over the glyph pixels: the ratio that 90 % of them reach, and the middle one.
  double low = 0;
  double median = 0;
  double required = 0;
  int glyph_pixels = 0;
  // The share of its ink the pictures show; 1 when the report does not give its ink.
  double seen = 1;
};

// Inactive texts, texts under a barrier and texts mostly covered (showing less than half of
// their ink, or seen only through a layer laid over them) need no contrast: they are exempt.
// A glyph pixel with nothing over it is judged by the text's colour over the under picture;
// one under a faint layer such as a shadow by the ink as the picture shows it there, which
// that layer tints too; one under an overlay's rim or body is not judged. `later` are the boxes
// of the texts painted after it (a snack bar's over a label it covers): a glyph pixel inside one
// is that text's, so the text has no ink seen there.
Measurement Measure(const ReportedText& text, double device_scale, const Pictures& pictures,
                    const std::vector<Rect>& later = {});

// A failure that is known and accepted: colour<TAB>text<TAB>state glob<TAB>why. Blank lines
// and lines starting with '#' are comments.
struct Allowance {
  Color color;
  std::string value;
  std::string states;
  std::string why;
  int line = 0;
};

base::Result<std::vector<Allowance>> ParseAllowList(const std::string& contents);
bool Allows(const Allowance& allowance, const std::string& state, const ReportedText& text);
std::string AllowLine(const std::string& state, const ReportedText& text, const std::string& why);

}  // namespace lumitrove::ui::contrast
