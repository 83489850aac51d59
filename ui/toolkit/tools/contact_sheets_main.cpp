// Draws contact sheets of the rendered screens: for each state of a side, one picture with the
// state in every theme, in a grid at half size with each theme's name under its cell, and an
// index.html linking them all.
//   lumitrove-contact-sheets --screens DIR --out DIR [--order FILE]
// DIR holds <side>/<theme>/<state>.png as the screen renderer writes them; the sheets go to
// <out>/<side>/<state>.png. FILE is the renderer's --list, whose order the themes and states
// follow. A state some theme of its side lacks is reported and fails the run, its sheet still
// drawn with that cell marked.

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/toolkit/testing/png_file.h"
#include "ui/toolkit/tools/contact_sheet.h"

namespace {

using namespace lumitrove::ui::sheets;
namespace fs = std::filesystem;

using SurfaceRef = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextRef = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

constexpr int kColumns = 6;
constexpr double kScale = 0.5;
// In pixels of the sheet: the gap around cells, the strip above them for the title, and the strip
// under each cell for its theme's name.
constexpr double kMargin = 12, kTitle = 30, kLabel = 22;

// Cairo answers an unreadable file with a surface in an error state, not with null; turning that
// into null lets callers just test the pointer.
SurfaceRef LoadPng(const fs::path& path) {
  SurfaceRef s(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    return {nullptr, cairo_surface_destroy};
  return s;
}

// Draws with the font and colour currently set on `cr`. A text that advances 40 pixels, centred on
// 100, starts at 80.
void CenteredText(cairo_t* cr, const std::string& text, double center_x, double baseline) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, center_x - extents.x_advance / 2, baseline);
  cairo_show_text(cr, text.c_str());
}

// Returns what went wrong, empty when the sheet was written whole.
std::vector<std::string> DrawSheet(const Sheet& sheet, const fs::path& screens,
                                   const fs::path& out) {
  // Runs parallel to sheet.cells: entry i is null where the theme has no picture or the picture
  // cannot be read, and the drawing loop below relies on that.
  std::vector<SurfaceRef> pictures;
  // Starting at 1 keeps the cells from having no size when no picture can be read.
  int width = 1, height = 1;
  std::vector<std::string> errors;
  for (const SheetCell& cell : sheet.cells) {
    pictures.push_back(cell.picture.empty() ? SurfaceRef(nullptr, cairo_surface_destroy)
                                            : LoadPng(screens / cell.picture));
    // Just a picture that was named but failed to load counts as an error here; main reports the
    // themes without one through MissingThemes.
    if (!cell.picture.empty() && !pictures.back()) errors.push_back("cannot read " + cell.picture);
    if (cairo_surface_t* s = pictures.back().get()) {
      width = std::max(width, cairo_image_surface_get_width(s));
      height = std::max(height, cairo_image_surface_get_height(s));
    }
  }
  // All cells take the greatest width and height among the pictures, so a smaller picture leaves
  // grey at its right or bottom.
  const double cell_w = width * kScale, cell_h = height * kScale;
  // Four cells make one row of four; eight make six columns and (8 + 5) / 6 = 2 rows. The inner
  // maximum keeps the divisor below from being zero.
  const int columns = std::min<int>(kColumns, std::max<size_t>(1, sheet.cells.size()));
  const int rows = (static_cast<int>(sheet.cells.size()) + columns - 1) / columns;
  // Eight cells with pictures of 1000 by 600 give cells of 500 by 300, so the sheet is 12 + 6 *
  // 512 = 3084 wide and 30 + 2 * 334 = 698 high.
  SurfaceRef surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                 static_cast<int>(kMargin + columns * (cell_w + kMargin)),
                                 static_cast<int>(kTitle + rows * (cell_h + kLabel + kMargin))),
      cairo_surface_destroy);
  ContextRef cr(cairo_create(surface.get()), cairo_destroy);
  // A middle grey, so that the edges of dark and light themes both show.
  cairo_set_source_rgb(cr.get(), 0.5, 0.5, 0.5);
  cairo_paint(cr.get());
  cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr.get(), 16);
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  cairo_move_to(cr.get(), kMargin, kTitle - 9);
  cairo_show_text(cr.get(), (sheet.side + '/' + sheet.state).c_str());
  cairo_set_font_size(cr.get(), 13);
  for (size_t i = 0; i < sheet.cells.size(); ++i) {
    // Cells fill row by row: with six columns, cell 7 lands in column 1 of row 1, both counted
    // from 0.
    const double x = kMargin + static_cast<double>(i % columns) * (cell_w + kMargin);
    const double y = kTitle + static_cast<double>(i / columns) * (cell_h + kLabel + kMargin);
    cairo_t* c = cr.get();
    if (cairo_surface_t* picture = pictures[i].get()) {
      // The restore below undoes the shift and the scale, which would otherwise also move and
      // shrink the label and the cells after it.
      cairo_save(c);
      cairo_translate(c, x, y);
      cairo_scale(c, kScale, kScale);
      cairo_set_source_surface(c, picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_BILINEAR);
      cairo_paint(c);
      cairo_restore(c);
    } else {
      // Crossed out: this theme has no picture of the state, or it could not be read.
      cairo_set_source_rgb(c, 0.8, 0, 0);
      cairo_set_line_width(c, 3);
      // Inset by half the line width, so that the outline stays inside the cell. The frame and
      // both diagonals form one path, drawn by the single stroke.
      cairo_rectangle(c, x + 1.5, y + 1.5, cell_w - 3, cell_h - 3);
      cairo_move_to(c, x, y);
      cairo_line_to(c, x + cell_w, y + cell_h);
      cairo_move_to(c, x + cell_w, y);
      cairo_line_to(c, x, y + cell_h);
      cairo_stroke(c);
    }
    // Set for each cell, because a crossed-out one leaves the colour red.
    cairo_set_source_rgb(c, 0, 0, 0);
    CenteredText(c, sheet.cells[i].theme, x + cell_w / 2, y + cell_h + kLabel - 6);
  }
  // A state may have further parts: home/lists/long goes to home/lists/long.png, so the directory
  // to create can lie deeper than the side's own.
  const fs::path target = out / sheet.side / (sheet.state + ".png");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    errors.push_back("cannot create " + target.parent_path().string());
  } else if (auto status = lumitrove::ui::testing::WriteSurfacePng(surface.get(), target);
             !status.ok()) {
    errors.push_back(status.error().text());
  }
  return errors;
}

// Works character by character, so the ampersands it adds are not escaped again. Double quotes are
// replaced too because WriteIndex puts the result inside quoted attributes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool WriteIndex(const std::vector<Sheet>& sheets, const fs::path& out) {
  std::ofstream index(out / "index.html");
  index << "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Screens in every theme</title>\n";
  std::string side;
  for (const Sheet& sheet : sheets) {
    // One heading per side depends on PlanSheets keeping the sheets of a side next to each other.
    if (sheet.side != side) {
      side = sheet.side;
      index << "<h2>" << Escaped(side) << "</h2>\n";
    }
    // Relative to the index's own directory, and so matching the target path in DrawSheet.
    const std::string href = Escaped(sheet.side + '/' + sheet.state + ".png");
    index << "<p><a href=\"" << href << "\">" << Escaped(sheet.state) << "</a>";
    const std::vector<std::string> missing = sheet.MissingThemes();
    for (size_t i = 0; i < missing.size(); ++i) {
      index << (i == 0 ? " (missing in " : ", ") << Escaped(missing[i]);
    }
    index << (missing.empty() ? "" : ")") << "<br><img src=\"" << href
          << "\" loading=\"lazy\" width=\"640\"></p>\n";
  }
  return static_cast<bool>(index);
}

// `ok` tells whether the file could be opened; an empty file gives no lines but still sets it to
// true.
std::vector<std::string> ReadLines(const fs::path& path, bool& ok) {
  std::ifstream in(path);
  ok = static_cast<bool>(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s --screens DIR --out DIR [--order FILE]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screens, out, order_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag that comes last without its value fails this test, falls through the chain and ends
    // in the usage message. When a flag is repeated, the last value counts.
    if (arg == "--screens" && i + 1 < argc) {
      screens = argv[++i];
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--order" && i + 1 < argc) {
      order_path = argv[++i];
    } else {
      return Usage(argv[0]);
    }
  }
  if (screens.empty() || out.empty()) return Usage(argv[0]);

  std::vector<std::string> order;
  if (!order_path.empty()) {
    bool ok = false;
    order = ReadLines(order_path, ok);
    if (!ok) {
      std::fprintf(stderr, "cannot read %s\n", order_path.c_str());
      return 2;
    }
  }
  std::vector<std::string> pictures;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(screens, ec), end; !ec && it != end; it.increment(ec)) {
    // Made relative to the screens directory because PlanSheets takes the first part of the path
    // as the side.
    if (it->is_regular_file()) pictures.push_back(fs::relative(it->path(), screens).string());
  }
  if (ec) {
    std::fprintf(stderr, "cannot read %s: %s\n", screens.c_str(), ec.message().c_str());
    return 2;
  }
  const std::vector<Sheet> sheets = PlanSheets(pictures, order);
  if (sheets.empty()) {
    std::fprintf(stderr, "no pictures of themes under %s\n", screens.c_str());
    return 2;
  }

  fs::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", out.c_str(), ec.message().c_str());
    return 2;
  }
  // Sized before the threads start, so each worker assigns to the element of the sheet it took and
  // the vector never grows under them.
  std::vector<std::vector<std::string>> errors(sheets.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // hardware_concurrency may return 0, hence the floor of one thread. Three sheets on eight cores
  // get three threads.
  const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                           static_cast<unsigned>(sheets.size())));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The atomic increment hands each index to a single worker; a worker stops once its index is
      // past the last sheet.
      for (size_t i; (i = next++) < sheets.size();) errors[i] = DrawSheet(sheets[i], screens, out);
    });
  }
  // The loop below reads `errors`, so all workers must have ended first.
  for (std::thread& w : workers) w.join();

  int failed = 0;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string name = sheets[i].side + '/' + sheets[i].state;
    const std::vector<std::string> missing = sheets[i].MissingThemes();
    if (!missing.empty()) {
      std::string themes;
      for (const std::string& theme : missing) themes += (themes.empty() ? "" : ", ") + theme;
      std::printf("%s: missing in %s\n", name.c_str(), themes.c_str());
    }
    for (const std::string& error : errors[i]) std::printf("%s: %s\n", name.c_str(), error.c_str());
    // Adds at most one per sheet, even when it both lacks themes and had errors.
    failed += !missing.empty() || !errors[i].empty();
  }
  // Written even when some sheets are incomplete, so the index still lists them and names their
  // missing themes.
  if (!WriteIndex(sheets, out)) {
    std::fprintf(stderr, "cannot write %s/index.html\n", out.c_str());
    return 2;
  }
  std::printf("%zu contact sheets written to %s, %d incomplete\n", sheets.size(), out.c_str(),
              failed);
  // 1 means that some sheet is incomplete; 2, returned above, means bad arguments, unusable input
  // or output, or no index.
  return failed == 0 ? 0 : 1;
}
