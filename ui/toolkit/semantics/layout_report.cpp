#include "ui/toolkit/semantics/layout_report.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/render_object.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"

namespace lumitrove::ui {
namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", v);
  return buffer;
}

// The navigator layers an object lies in, outermost first; a later layer of the same navigator
// is painted over an earlier one.
using LayerPath = std::vector<size_t>;

bool Over(const LayerPath& a, const LayerPath& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

struct ShownText {
  std::string value;
  RenderObject* render;
  Rect rect;
  TextStyle style;  // resolved, its size times the text scale
  bool inactive;
};

struct Walk {
  RenderObject& root;
  Offset origin;
  std::string out{};
  std::map<const RenderObject*, LayerPath> layers{};
  std::vector<ShownText> texts{};
};

// The style of the first run with text.
std::optional<TextStyle> FirstRunStyle(const TextSpan& span, const TextStyle& inherited) {
  const TextStyle style = inherited.Merge(span.style);
  if (!span.text.empty()) return style;
  for (const TextSpan& child : span.children) {
    if (auto found = FirstRunStyle(child, style)) return found;
  }
  return std::nullopt;
}

// Whether the nearest control around `e` takes no input, so what it shows needs no contrast.
bool InInactiveControl(const Element& e) {
  for (const Element* a = e.parent(); a; a = a->parent()) {
    if (const Pressable* w = a->widget().As<Pressable>()) return !w->enabled || !w->on_tap;
    if (const InkWell* w = a->widget().As<InkWell>()) return !w->enabled || !w->on_tap;
    if (const TextField* w = a->widget().As<TextField>()) return !w->enabled;
    if (const EditableText* w = a->widget().As<EditableText>()) return !w->enabled;
  }
  return false;
}

void AddLine(std::string& out, const char* kind, const std::string& value, const Rect& r,
             Offset origin) {
  const auto px = [](double v) { return std::to_string(std::lround(v)); };
  out += kind;
  out += '\t' + Escaped(value) + '\t' + px(r.left + origin.dx) + ' ' + px(r.top + origin.dy) + ' ' +
         px(r.width()) + ' ' + px(r.height());
}

// Whether a tap at the middle of `render` reaches it, rather than a page or a layer above it.
bool Reachable(RenderObject& root, RenderObject& render, const Rect& rect) {
  HitTestResult result;
  root.HitTest(result, rect.center());
  for (const auto& entry : result.entries()) {
    if (entry.target == &render) return true;
  }
  return false;
}

void Visit(Element& e, const LayerPath& layer, Walk& walk) {
  // What is laid out but not shown (a page under an opaque one, a hidden tab) is not reported:
  // nobody sees it or can tap it.
  if (const Offstage* o = e.widget().As<Offstage>(); o && o->offstage) return;
  LayerPath path = layer;
  if (const NavigatorLayer* l = e.widget().As<NavigatorLayer>()) path.push_back(l->order);
  RenderObject* render = e.render_object();
  if (render != nullptr) {
    walk.layers.try_emplace(render, path);
    const Rect rect = render->GlobalRect();
    const Key& key = e.widget()->key();
    if (!key.value().empty() && Reachable(walk.root, *render, rect)) {
      AddLine(walk.out, "key", key.value(), rect, walk.origin);
      walk.out += '\n';
    }
    // A Text builds a RichText of the same text: only the inner one is reported, which holds
    // the resolved style.
    if (const RichText* r = e.widget().As<RichText>()) {
      if (auto style = FirstRunStyle(r->text, {})) {
        TextStyle resolved = style->Resolved();
        resolved.size = *resolved.size * r->text_scale;
        walk.texts.push_back({r->text.PlainText(), render, rect, resolved, InInactiveControl(e)});
      }
    } else if (const EditableText* t = e.widget().As<EditableText>()) {
      auto* state = dynamic_cast<EditableTextState*>(static_cast<StatefulElement&>(e).state());
      if (state && !state->controller().text().empty()) {
        walk.texts.push_back({state->controller().text(), render, rect, t->style.Resolved(),
                              !t->enabled || InInactiveControl(e)});
      }
    }
  }
  const IndexedStack* stack = e.widget().As<IndexedStack>();
  size_t index = 0;
  e.VisitChildren([&](Element& child) {
    if (!stack || index++ == stack->index) Visit(child, path, walk);
  });
}

double OpacityAbove(const RenderObject& render) {
  double opacity = 1;
  for (const RenderObject* p = render.parent(); p; p = p->parent()) {
    if (const auto* o = dynamic_cast<const RenderOpacity*>(p)) opacity *= o->opacity;
  }
  return opacity;
}

bool UnderBarrier(Walk& walk, const ShownText& text) {
  const LayerPath& mine = walk.layers[text.render];
  HitTestResult result;
  walk.root.HitTest(result, text.rect.center());
  for (const auto& entry : result.entries()) {
    const auto it = walk.layers.find(entry.target);
    if (it != walk.layers.end() && Over(it->second, mine)) return true;
  }
  return false;
}

// The area the glyphs of a paragraph fill within its box, in the window's logical pixels, as
// the marked picture fills them: the share of it a picture shows says how much of the text is
// covered.
std::optional<double> InkArea(const RenderObject& render, const Rect& global) {
  const auto* paragraph = dynamic_cast<const RenderParagraph*>(&render);
  if (!paragraph || !paragraph->layout()) return std::nullopt;
  const Size box = paragraph->size();
  if (box.width <= 0 || box.height <= 0) return 0.0;
  // Drawn twice as large, so that thin strokes fill whole pixels more often.
  constexpr double kScale = 2;
  const int w = static_cast<int>(std::ceil(box.width * kScale));
  const int h = static_cast<int>(std::ceil(box.height * kScale));
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(mask);
  cairo_scale(cr, kScale, kScale);
  pango_cairo_layout_path(cr, paragraph->layout()->pango_layout());
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  const uint8_t* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  double filled = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) filled += data[y * stride + x];
  }
  cairo_surface_destroy(mask);
  // A transform above the text scales what it fills with its box.
  const double transformed = global.width() * global.height() / (box.width * box.height);
  return filled / 255 / (kScale * kScale) * transformed;
}

void AddText(Walk& walk, const ShownText& text) {
  AddLine(walk.out, "text", text.value, text.rect, walk.origin);
  char color[16];
  std::snprintf(color, sizeof color, "%08X", text.style.color->argb());
  walk.out += "\tcolor=" + std::string(color) + " size=" + Number(*text.style.size) +
              " weight=" + std::to_string(*text.style.weight) +
              " opacity=" + Number(OpacityAbove(*text.render));
  if (const auto ink = InkArea(*text.render, text.rect)) walk.out += " ink=" + Number(*ink);
  if (text.style.family == kIconFontFamily) walk.out += " icon";
  if (text.inactive) walk.out += " inactive";
  if (UnderBarrier(walk, text)) walk.out += " under-barrier";
  walk.out += '\n';
}

}  // namespace

std::string LayoutReport(Element& root, Offset origin) {
  RenderObject* render = root.render_object();
  if (render == nullptr) return {};
  Walk walk{.root = *render, .origin = origin};
  Visit(root, {}, walk);
  for (const ShownText& text : walk.texts) AddText(walk, text);
  return walk.out;
}

}  // namespace lumitrove::ui
