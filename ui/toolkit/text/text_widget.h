#pragma once

// Text, rich text of plain spans, the default text style scope and icons from the icon font.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/toolkit/text/text.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

class RenderParagraph final : public RenderObject {
 public:
  void Set(const TextSpan& span, const TextStyle& base, const TextLayoutOptions& options);
  void Paint(PaintContext& context, Offset offset) override;
  const TextLayout* layout() const { return layout_.get(); }
  const TextSpan& span() const { return span_; }

 protected:
  void PerformLayout() override;

 private:
  TextSpan span_{};
  TextStyle base_{};
  TextLayoutOptions options_{};
  std::unique_ptr<TextLayout> layout_{};
};

// The style that Text inherits below it, merged onto the one above.
struct DefaultTextStyle {
  TextStyle style{};
  WidgetRef child{};
  std::optional<TextAlign> align{};
  Key key{};
  bool UpdateShouldNotify(const DefaultTextStyle& old) const {
    return !(old.style == style) || old.align != align;
  }
  // The style in effect at `context` (registering a dependency), every field resolved.
  static TextStyle Of(BuildContext& context);
};

struct RichText {
  TextSpan text{};
  TextAlign align = TextAlign::kStart;
  std::optional<int> max_lines{};
  TextOverflow overflow = TextOverflow::kClip;
  bool soft_wrap = true;
  double text_scale = 1;
  Key key{};
  using RenderType = RenderParagraph;
  void UpdateRenderObject(BuildContext&, RenderParagraph& r) const {
    r.Set(text, {}, {align, max_lines, overflow, soft_wrap, text_scale});
  }
};

// Plain text in the inherited style (merged with `style`), scaled by the media's text scale.
struct Text {
  std::string text{};
  TextStyle style{};
  std::optional<TextAlign> align{};
  std::optional<int> max_lines{};
  TextOverflow overflow = TextOverflow::kClip;
  bool soft_wrap = true;
  Key key{};
  WidgetRef Build(BuildContext& context) const;
};

// A glyph of an icon font; `codepoint` is its Unicode private-use code.
struct IconData {
  uint32_t codepoint = 0;
  const char* family = kIconFontFamily;
  friend bool operator==(const IconData&, const IconData&) = default;
};

// The glyph centred in a size x size square, in the inherited icon colour unless given.
struct Icon {
  IconData icon{};
  double size = 24;
  std::optional<Color> color{};
  Key key{};
  WidgetRef Build(BuildContext& context) const;
};

// The colour of icons below it (Icon's default).
struct IconTheme {
  Color color = Color(0xFF000000);
  WidgetRef child{};
  Key key{};
  bool UpdateShouldNotify(const IconTheme& old) const { return old.color != color; }
};

}  // namespace lumitrove::ui
