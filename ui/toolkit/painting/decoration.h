#pragma once

// Box decorations: fills, gradients, images, borders, rounded corners and shadows (outer, and
// inset for inner glows), and the painter contract that custom decorations implement.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/painting/painting.h"

namespace lumitrove::ui {

class Canvas;

struct BorderSide {
  Color color = Color(0xFF000000);
  double width = 0;
  friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

struct Border {
  BorderSide top{}, right{}, bottom{}, left{};
  static Border All(Color color, double width) {
    const BorderSide s{color, width};
    return {s, s, s, s};
  }
  bool IsUniform() const { return top == right && top == bottom && top == left; }
  friend bool operator==(const Border&, const Border&) = default;
};

struct BoxShadow {
  Color color = Color(0x33000000);
  Offset offset{};
  double blur_radius = 0;
  double spread_radius = 0;
  // Drawn inside the box, fading in from its edges: an inner glow.
  bool inset = false;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

enum class BoxShape { kRectangle, kCircle };

// Paints one decoration into boxes; created per decorated box and kept while the decoration
// stays the same.
class BoxPainter {
 public:
  virtual ~BoxPainter() = default;
  // `size` is absent when the box has not been laid out.
  virtual void Paint(Canvas& canvas, Offset offset, std::optional<Size> size) = 0;
};

class Decoration {
 public:
  virtual ~Decoration() = default;
  // `on_changed` asks for a repaint (for example when an image the painter waits for arrives).
  virtual std::unique_ptr<BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const = 0;
  // The outline that clips the decorated content, when the decoration has one.
  virtual std::optional<Path> ClipPath(const Rect& rect) const {
    (void)rect;
    return std::nullopt;
  }
  // Whether a point of the box counts as part of the decoration for hit testing.
  virtual bool HitTest(Size size, Offset position) const { return size.Contains(position); }
  virtual bool Equals(const Decoration& other) const = 0;
  // How far past its box the decoration paints (its shadows).
  virtual EdgeInsets PaintOutset() const { return {}; }
};

// How far outer shadows reach past the box that casts them.
EdgeInsets ShadowOutset(const std::vector<BoxShadow>& shadows);

struct BoxDecoration {
  std::optional<Color> color{};
  std::optional<Gradient> gradient{};
  std::optional<ImageSpec> image{};
  std::optional<Border> border{};
  BorderRadius border_radius{};
  std::vector<BoxShadow> shadows{};
  BoxShape shape = BoxShape::kRectangle;

  // The outline of a box of `rect` with this decoration's shape and corners.
  RRect Outline(const Rect& rect) const;
  friend bool operator==(const BoxDecoration&, const BoxDecoration&) = default;
};

// Paints a BoxDecoration; the toolkit's own decorations are drawn with it. Its image comes
// through `images`, whose owner repaints when an image still being decoded arrives.
void PaintBoxDecoration(Canvas& canvas, const Rect& rect, const BoxDecoration& d,
                        ImageRequester& images);

// A shared decoration: a BoxDecoration or any custom Decoration.
class DecorationRef {
 public:
  DecorationRef() = default;
  DecorationRef(BoxDecoration box);  // NOLINT: implicit, decorations read as aggregates
  DecorationRef(std::shared_ptr<const Decoration> decoration)  // NOLINT: implicit
      : decoration_(std::move(decoration)) {}
  explicit operator bool() const { return decoration_ != nullptr; }
  const Decoration* get() const { return decoration_.get(); }
  const Decoration* operator->() const { return decoration_.get(); }
  // The box decoration this holds, if it is one.
  const BoxDecoration* box() const;
  friend bool operator==(const DecorationRef& a, const DecorationRef& b);

 private:
  std::shared_ptr<const Decoration> decoration_{};
};

}  // namespace lumitrove::ui
