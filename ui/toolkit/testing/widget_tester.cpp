/*
 * Drives a widget tree without a window. Finders are predicates run over the element tree; the
 * input methods turn a match into a point, dispatch an event to the host and pump a frame, so the
 * next call sees the result. Time comes from the virtual scheduler that Pump advances, and frames
 * are stamped with the time since construction. Pictures come from the last frame's surface or
 * from painting a render subtree anew. PumpWidget has to come first, because without a root
 * element a search finds nothing.
 */
#include "ui/toolkit/testing/widget_tester.h"

#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "ui/toolkit/semantics/layout_report.h"
#include "ui/toolkit/testing/png_file.h"
#include "ui/toolkit/tree/platform.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::ui::testing {
namespace {

std::string PlainTextOf(const Element& e) {
  if (const Text* t = e.widget().As<Text>()) return t->text;
  if (const RichText* r = e.widget().As<RichText>()) return r->text.PlainText();
  return {};
}

bool IsText(const Element& e) {
  return e.widget().As<Text>() != nullptr || e.widget().As<RichText>() != nullptr;
}

// Visits parents before children, so an outer match precedes the inner ones. A match does not stop
// the descent, so nested matches are found too.
void Collect(Element& e, const Finder& f, std::vector<Element*>& out) {
  if (f.matches(e)) out.push_back(&e);
  e.VisitChildren([&](Element& c) { Collect(c, f, out); });
}

}  // namespace

Finder ByKey(const Key& key) {
  return {[key](const Element& e) { return e.widget()->key() == key; }, "key " + key.value()};
}

Finder ByText(const std::string& text) {
  // A Text builds a RichText of the same text; only the outer one counts.
  return {[text](const Element& e) {
            if (!IsText(e) || PlainTextOf(e) != text) return false;
            return !(e.widget().As<RichText>() && e.parent() && e.parent()->widget().As<Text>());
          },
          "text \"" + text + "\""};
}

Finder ByTextContaining(const std::string& text) {
  return {[text](const Element& e) {
            if (!IsText(e) || PlainTextOf(e).find(text) == std::string::npos) return false;
            return !(e.widget().As<RichText>() && e.parent() && e.parent()->widget().As<Text>());
          },
          "text containing \"" + text + "\""};
}

Finder ByIcon(IconData icon) {
  return {[icon](const Element& e) {
            const Icon* i = e.widget().As<Icon>();
            return i && i->icon == icon;
          },
          "icon " + std::to_string(icon.codepoint)};
}

// A Tooltip and a Semantics with the same label are two matches, which Find refuses; narrow such a
// search with Descendant.
Finder ByLabel(const std::string& label) {
  return {[label](const Element& e) {
            if (const Semantics* s = e.widget().As<Semantics>()) return s->label == label;
            if (const Tooltip* t = e.widget().As<Tooltip>()) return t->message == label;
            return false;
          },
          "label \"" + label + "\""};
}

// Both finders are captured by value, so the result does not depend on the arguments staying
// alive. The walk starts at the parent, so an element is not its own ancestor.
Finder Descendant(const Finder& ancestor, const Finder& of) {
  return {[ancestor, of](const Element& e) {
            if (!of.matches(e)) return false;
            for (Element* p = e.parent(); p; p = p->parent()) {
              if (ancestor.matches(*p)) return true;
            }
            return false;
          },
          of.description + " below " + ancestor.description};
}

WidgetTester::WidgetTester(Size size, double device_scale) {
  // Code under test can tell it runs under the driver, as it would under the test runner.
  setenv(kTestModeVariable, "1", 0);
  host_.SetViewport(size, device_scale);
}

WidgetTester::~WidgetTester() = default;

void WidgetTester::PumpWidget(WidgetRef root) {
  host_.SetRoot(std::move(root));
  host_.DrawFrame(now());
}

Duration WidgetTester::now() const { return scheduler_.MonotonicNow() - start_; }

// Tasks already queued run before the clock moves, so a delay they start counts from the old time.
// The last run takes what is still queued after the frame; changes it makes to the tree are
// painted by the next frame.
void WidgetTester::Pump(Duration by) {
  scheduler_.RunQueued();
  scheduler_.Advance(by);
  host_.DrawFrame(now());
  scheduler_.RunQueued();
}

// Pumps at least once, even when nothing is pending. Timers and queued tasks also keep it going,
// so a timer that re-arms itself runs it to max_frames, by default 2000 frames of 16 ms or 32
// virtual seconds. Reaching the limit throws only if a frame is still requested.
int WidgetTester::PumpAndSettle(Duration step, int max_frames) {
  int frames = 0;
  do {
    Pump(step);
    ++frames;
  } while ((host_.frame_requested() || scheduler_.pending_timers() > 0 ||
            scheduler_.queued_tasks() > 0) &&
           frames < max_frames);
  if (host_.frame_requested()) throw std::runtime_error("the tree did not settle");
  return frames;
}

void WidgetTester::SetSize(Size size, double device_scale) {
  host_.SetViewport(size, device_scale);
  host_.DrawFrame(now());
}

std::vector<Element*> WidgetTester::FindAll(const Finder& finder) const {
  std::vector<Element*> out;
  if (Element* root = host_.root_element()) Collect(*root, finder, out);
  return out;
}

// Throws for several matches as well as for none, so an ambiguous finder fails instead of picking
// the first.
Element& WidgetTester::Find(const Finder& finder) const {
  auto all = FindAll(finder);
  if (all.size() != 1) {
    throw std::runtime_error("expected one " + finder.description + ", found " +
                             std::to_string(all.size()));
  }
  return *all.front();
}

// A match without a render object gives a default Rect, not an error; the methods that take a
// finder then aim at that rectangle's centre.
Rect WidgetTester::RectOf(const Finder& finder) const {
  RenderObject* r = Find(finder).render_object();
  return r ? r->GlobalRect() : Rect{};
}

// Down, move, up and cancel all carry pointer 1, so they belong to one gesture.
void WidgetTester::Send(PointerEvent::Type type, Offset position, Offset delta) {
  PointerEvent e;
  e.type = type;
  e.pointer = 1;
  e.position = position;
  e.delta = delta;
  host_.DispatchPointer(e);
}

void WidgetTester::Tap(const Finder& finder) { TapAt(CenterOf(finder)); }

void WidgetTester::TapAt(Offset position) {
  Press(position);
  Release();
}

void WidgetTester::Press(Offset position) {
  // Kept because Release and CancelPointer take no position and MoveTo works out its delta from
  // it.
  pointer_at_ = position;
  Send(PointerEvent::Type::kDown, position);
  Pump();
}

void WidgetTester::MoveTo(Offset position) {
  const Offset delta = position - pointer_at_;
  pointer_at_ = position;
  Send(PointerEvent::Type::kMove, position, delta);
  // Moves advance the clock, unlike Press and Release, so a drag is spread over virtual time.
  Pump(std::chrono::milliseconds(16));
}

void WidgetTester::Release() {
  Send(PointerEvent::Type::kUp, pointer_at_);
  Pump();
}

void WidgetTester::CancelPointer() {
  Send(PointerEvent::Type::kCancel, pointer_at_);
  Pump();
}

void WidgetTester::Drag(const Finder& finder, Offset by) {
  // Measured once before the press, so a widget that follows the pointer does not bend the path.
  // With by = (0, 100) the loop makes ten moves of 10 over 160 ms, the last exactly at start + by.
  const Offset start = CenterOf(finder);
  Press(start);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) MoveTo(start + by * (static_cast<double>(i) / kSteps));
  Release();
}

// Leaves pointer_at_ alone, so hovering does not change where a later Release happens.
void WidgetTester::Hover(Offset position) {
  PointerEvent e;
  e.type = PointerEvent::Type::kHover;
  e.position = position;
  host_.DispatchPointer(e);
  Pump();
}

void WidgetTester::Scroll(const Finder& finder, Offset delta) {
  PointerEvent e;
  e.type = PointerEvent::Type::kScroll;
  e.position = CenterOf(finder);
  e.scroll_delta = delta;
  host_.DispatchPointer(e);
  Pump();
}

// The result tells whether the key down was handled; the key up is sent either way, and both come
// before the frame.
bool WidgetTester::SendKey(uint32_t key, bool shift) {
  KeyEvent down{KeyEvent::Type::kDown, key, shift, false, false};
  const bool handled = host_.DispatchKey(down);
  KeyEvent up = down;
  up.type = KeyEvent::Type::kUp;
  host_.DispatchKey(up);
  Pump();
  return handled;
}

Color WidgetTester::PixelAt(Offset point) const {
  cairo_surface_t* s = host_.surface();
  if (!s) return Color();
  const double ds = host_.device_scale();
  // Turns window coordinates into device pixels: at scale 2, 10.6 reads pixel 21. Rounding down
  // instead of towards zero puts -0.5 at pixel -1, which the range check rejects.
  const int x = static_cast<int>(std::floor(point.dx * ds));
  const int y = static_cast<int>(std::floor(point.dy * ds));
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) ||
      y >= cairo_image_surface_get_height(s)) {
    return Color();
  }
  const uint8_t* data = cairo_image_surface_get_data(s);
  // A pixel is one 32-bit word in native byte order with alpha in the top byte. Rows are found by
  // the stride, which may be larger than width times 4.
  const uint32_t p =
      *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
  const int a = p >> 24;
  if (a == 0) return Color();
  // Cairo stores colours multiplied by alpha. This divides it out again, rounding to nearest: 64
  // at alpha 128 gives (16320 + 64) / 128 = 128. An alpha of 0 has returned above, so there is no
  // division by zero.
  auto un = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
  return Color::FromArgb(a, un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF));
}

base::Status WidgetTester::WritePng(const std::string& path) const {
  if (!host_.surface()) return base::Error("no frame painted yet");
  return WriteSurfacePng(host_.surface(), path);
}

// A finder without exactly one match throws, while a match with no render object comes back as an
// error status.
base::Status WidgetTester::WriteWidgetPng(const Finder& finder, const std::string& path) const {
  RenderObject* r = Find(finder).render_object();
  if (!r) return base::Error("no render object for " + finder.description);
  // The temporary that holds the surface lives to the end of the statement, so the raw pointer
  // stays valid during the write.
  return WriteSurfacePng(host_.PaintSubtree(*r).get(), path);
}

// No frame is pumped between the files, so they all show the same moment. The first failure
// returns at once and leaves the files already written in place.
base::Status WidgetTester::WritePictureSet(const std::string& stem) const {
  Element* root = host_.root_element();
  RenderObject* render = host_.render_root();
  if (!root || !render) return base::Error("no frame painted yet");
  if (auto status = WritePng(stem + ".png"); !status.ok()) return status;
  {
    std::ofstream layout(stem + ".layout");
    layout << "device-scale\t" << host_.device_scale() << '\n' << LayoutReport(*root);
    if (!layout) return base::Error("cannot write " + stem + ".layout");
  }
  for (const auto& [texts, suffix] : {std::pair{TextPaint::kHidden, ".under.png"},
                                      std::pair{TextPaint::kMarked, ".marked.png"}}) {
    if (auto status = WriteSurfacePng(host_.PaintSubtree(*render, texts).get(), stem + suffix);
        !status.ok()) {
      return status;
    }
  }
  return base::Ok();
}

// The size is taken from the first surface alone, so the second must not be smaller. Alpha is
// compared like the colours, and a pixel counts once however many channels differ. With a
// tolerance of 2, 100 against 102 is the same and 100 against 103 is not.
int DifferentPixels(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  int differ = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* ra = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const uint8_t* rb = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    for (int x = 0; x < w * 4; x += 4) {
      bool same = true;
      for (int c = 0; c < 4; ++c) same = same && std::abs(ra[x + c] - rb[x + c]) <= tolerance;
      differ += !same;
    }
  }
  return differ;
}

}  // namespace lumitrove::ui::testing
