#pragma once

// Text laid out by pango. Every text is set as plain text: nothing a user or a service supplies
// is ever read as markup.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/painting/geometry.h"

typedef struct _PangoLayout PangoLayout;

namespace lumitrove::ui {

inline constexpr const char* kDefaultFontFamily = "Roboto";
inline constexpr const char* kIconFontFamily = "Material Icons";

// Unset fields are inherited from the surrounding default style.
struct TextStyle {
  std::optional<Color> color{};
  std::optional<double> size{};
  std::optional<int> weight{};  // 100 (thin) .. 900 (black)
  // Empty inherits the surrounding family.
  std::string family{};
  // The line box height as a multiple of the size.
  std::optional<double> height{};
  std::optional<double> letter_spacing{};
  std::optional<bool> italic{};
  std::optional<bool> underline{};

  // This style with every field that `other` sets taken from `other`.
  TextStyle Merge(const TextStyle& other) const;
  // Every field set: the defaults fill what this style leaves unset.
  TextStyle Resolved() const;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A run of text with a style; children continue it with their own styles merged on top.
struct TextSpan {
  std::string text{};
  TextStyle style{};
  std::vector<TextSpan> children{};
  // The concatenated plain text.
  std::string PlainText() const;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

enum class TextAlign { kStart, kCenter, kEnd, kJustify };
enum class TextOverflow { kClip, kEllipsis };

struct TextLayoutOptions {
  TextAlign align = TextAlign::kStart;
  std::optional<int> max_lines{};
  TextOverflow overflow = TextOverflow::kClip;
  bool soft_wrap = true;
  double text_scale = 1;
  friend bool operator==(const TextLayoutOptions&, const TextLayoutOptions&) = default;
};

// A laid-out paragraph. Widths are logical pixels; `max_width` infinite means no wrapping.
class TextLayout {
 public:
  TextLayout(const TextSpan& span, const TextStyle& base, const TextLayoutOptions& options);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // Lays out within [min_width, max_width]: the paragraph is as wide as its widest unwrapped
  // line, limited to that range, and wraps at max_width.
  void Layout(double min_width, double max_width);
  Size size() const { return size_; }
  int line_count() const;
  bool did_exceed_max_lines() const { return exceeded_; }
  bool is_ellipsized() const;
  // The widest line when nothing wraps.
  double max_intrinsic_width() const { return intrinsic_width_; }
  // Byte offset of the character boundary nearest to `point`, and the caret rectangle there.
  int OffsetForPosition(Offset point) const;
  Rect CaretRect(int byte_offset) const;
  // Rectangles covering the bytes [start, end).
  std::vector<Rect> SelectionRects(int start, int end) const;
  const std::string& text() const { return text_; }
  PangoLayout* pango_layout() const { return layout_; }

 private:
  PangoLayout* layout_{};
  std::string text_{};
  TextLayoutOptions options_{};
  Size size_{};
  double intrinsic_width_ = 0;
  double clip_height_ = 0;
  bool exceeded_ = false;
  friend class Canvas;
};

// Loads an application fontconfig file (family aliases of the design) on top of the system's
// configuration, for every text laid out afterwards. Call once at start.
base::Status LoadApplicationFontConfig(const std::string& path);

}  // namespace lumitrove::ui
