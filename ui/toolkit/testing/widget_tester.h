#pragma once

// Drives a widget tree headless: pump frames in virtual time, find widgets by key, text, type
// or icon, read painted pixels and write PNGs of the whole tree or one widget.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ui/async/scheduler.h"
#include "ui/async/testing/virtual_scheduler.h"
#include "ui/toolkit/input/input.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::ui::testing {

struct Finder {
  std::function<bool(const Element&)> matches;
  std::string description{};
};

Finder ByKey(const Key& key);
// Text and rich text whose whole plain text equals `text`.
Finder ByText(const std::string& text);
// Text and rich text whose plain text contains `text`.
Finder ByTextContaining(const std::string& text);
Finder ByIcon(IconData icon);
// Semantics labels and tooltip messages equal to `label`.
Finder ByLabel(const std::string& label);
template <typename P>
Finder ByType() {
  return {[](const Element& e) { return e.widget().As<P>() != nullptr; }, typeid(P).name()};
}
// Elements below one that `ancestor` matches.
Finder Descendant(const Finder& ancestor, const Finder& of);

// How many pixels of two equally sized surfaces differ by more than `tolerance` in a channel.
int DifferentPixels(cairo_surface_t* a, cairo_surface_t* b, int tolerance = 2);

class WidgetTester {
 public:
  explicit WidgetTester(Size size = {520, 860}, double device_scale = 1);
  ~WidgetTester();

  // Input through the same routing as the window's. Positions are window coordinates; a
  // finder means the centre of the matched widget.
  void Tap(const Finder& finder);
  void TapAt(Offset position);
  // A press that stays down until Release or Cancel (pointer 1).
  void Press(Offset position);
  void MoveTo(Offset position);
  void Release();
  void CancelPointer();
  // Press, move by `by` in steps, release.
  void Drag(const Finder& finder, Offset by);
  void Hover(Offset position);
  void Scroll(const Finder& finder, Offset delta);
  bool SendKey(uint32_t key, bool shift = false);
  Offset CenterOf(const Finder& finder) const { return RectOf(finder).center(); }

  // Makes `root` the tree and draws a frame.
  void PumpWidget(WidgetRef root);
  // Advances the virtual clock by `by` (running timers that fall due) and draws a frame.
  void Pump(Duration by = Duration(0));
  // Pumps frames `step` apart until none is requested; returns how many ran.
  int PumpAndSettle(Duration step = std::chrono::milliseconds(16), int max_frames = 2000);
  void SetSize(Size size, double device_scale = 1);
  // Virtual time since the driver started.
  Duration now() const;

  std::vector<Element*> FindAll(const Finder& finder) const;
  // The only match; fails the test when there is none or more than one.
  Element& Find(const Finder& finder) const;
  bool Exists(const Finder& finder) const { return !FindAll(finder).empty(); }
  // The matched widget's rectangle in window coordinates.
  Rect RectOf(const Finder& finder) const;
  template <typename S>
  S& StateOf(const Finder& finder) const {
    Element& e = Find(finder);
    auto* s = dynamic_cast<S*>(static_cast<StatefulElement&>(e).state());
    if (!s) throw std::logic_error("not a state of that type: " + finder.description);
    return *s;
  }

  // The colour painted at a point of the last frame (straight, not premultiplied, alpha).
  Color PixelAt(Offset point) const;
  base::Status WritePng(const std::string& path) const;
  // The matched widget alone, painted at its laid-out size.
  base::Status WriteWidgetPng(const Finder& finder, const std::string& path) const;
  // What the contrast check reads, of the last frame: <stem>.png, <stem>.layout (the layout
  // report after a device-scale line), and the same tree painted with no text
  // (<stem>.under.png) and with every glyph in the marker colour (<stem>.marked.png).
  base::Status WritePictureSet(const std::string& stem) const;

  TreeHost& host() { return host_; }
  // The virtual scheduler installed for the driver's life: the application's timers, sleeps
  // and coroutines run on it as the driver pumps.
  VirtualScheduler& scheduler() { return scheduler_; }

 private:
  void Send(PointerEvent::Type type, Offset position, Offset delta = {});
  VirtualScheduler scheduler_;
  ScopedScheduler installed_{scheduler_};
  MonotonicTime start_ = scheduler_.MonotonicNow();
  TreeHost host_;
  Offset pointer_at_;
};

}  // namespace lumitrove::ui::testing
