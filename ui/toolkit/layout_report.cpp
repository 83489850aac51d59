#include "ui/toolkit/layout_report.h"

#include <cmath>

#include "ui/toolkit/layout.h"
#include "ui/toolkit/render_object.h"
#include "ui/toolkit/text_widget.h"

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

void AddLine(std::string& out, const char* kind, const std::string& value, const Rect& r,
             Offset origin) {
  const auto px = [](double v) { return std::to_string(std::lround(v)); };
  out += kind;
  out += '\t' + Escaped(value) + '\t' + px(r.left + origin.dx) + ' ' + px(r.top + origin.dy) + ' ' +
         px(r.width()) + ' ' + px(r.height()) + '\n';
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

void Visit(Element& e, RenderObject& root, Offset origin, std::string& out) {
  // What is laid out but not shown (a page under an opaque one, a hidden tab) is not reported:
  // nobody sees it or can tap it.
  if (const Offstage* o = e.widget().As<Offstage>(); o && o->offstage) return;
  RenderObject* render = e.render_object();
  if (render != nullptr) {
    const Rect rect = render->GlobalRect();
    const Key& key = e.widget()->key();
    if (!key.value().empty() && Reachable(root, *render, rect)) {
      AddLine(out, "key", key.value(), rect, origin);
    }
    // A Text builds a RichText of the same text: only the outer one is reported.
    if (const Text* t = e.widget().As<Text>()) {
      AddLine(out, "text", t->text, rect, origin);
    } else if (const RichText* r = e.widget().As<RichText>()) {
      if (!(e.parent() && e.parent()->widget().As<Text>()))
        AddLine(out, "text", r->text.PlainText(), rect, origin);
    }
  }
  const IndexedStack* stack = e.widget().As<IndexedStack>();
  size_t index = 0;
  e.VisitChildren([&](Element& child) {
    if (!stack || index++ == stack->index) Visit(child, root, origin, out);
  });
}

}  // namespace

std::string LayoutReport(Element& root, Offset origin) {
  std::string out;
  if (RenderObject* render = root.render_object()) Visit(root, *render, origin, out);
  return out;
}

}  // namespace lumitrove::ui
