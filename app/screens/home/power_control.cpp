/*
 * Draws the round power button in two looks and passes accepted taps on to its owner.
 * PowerRingState keeps the press and the pulse animation, and its Build picks the look from the
 * palette: a tactile palette gets the stateless PastelPowerControl, any other the ring from
 * BuildPlain. In both, a Pressable reports presses to SetPressed and taps to HandleTap, which
 * check the current stage again before acting. InitState has to run before the first build,
 * because the plain look reads the pulse controller, and Dispose releases it.
 */
#include "app/screens/home/power_control.h"

#include <chrono>

#include "app/design/app_theme_scope.h"
#include "app/design/design_images.h"
#include "app/design/material_surfaces.h"
#include "app/design/power_ring_painter.h"
#include "app/screens/home/power_control_state.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/painting/image_widget.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::Alignment;
using ui::BoxDecoration;
using ui::Color;
using ui::kWhite;
using ui::WidgetRef;
// Both looks add it, so a size of 200 takes a square of 238 whichever theme is active.
constexpr double kFrame = 38;  // the ring's room around the diameter

// The control as assistive technology knows it, in both looks.
WidgetRef AsPowerButton(WidgetRef control, bool on, bool busy, bool enabled) {
  // The label names what a tap will do. Being on is tested before being busy, so a stage that
  // counts as both is offered for switching off.
  return ui::Semantics{.child = std::move(control),
                       .label = on     ? "Отключить VPN"
                                : busy ? "Подключение"
                                       : "Подключить VPN",
                       .button = true,
                       .enabled = enabled};
}

// The Center lets the box keep its own side inside an expanding stack, where a bare child would be
// stretched to the full square.
WidgetRef Centered(double side, WidgetRef child) {
  return ui::Center{.child = ui::SizedBox{.width = side, .height = side, .child = child}};
}

// Arcs on a circle: the crystal's three marks and the satin ring's progress.
class ArcsPainter final : public ui::CustomPainter {
 public:
  // Both values are in radians.
  struct Arc {
    double start;
    double sweep;
  };
  ArcsPainter(std::vector<Arc> arcs, Color color, double stroke, std::optional<Color> track)
      : arcs_(std::move(arcs)), color_(color), stroke_(stroke), track_(track) {}

  void Paint(ui::Canvas& canvas, ui::Size size) const override {
    // A stroke is centred on its path, so the oval shrinks by half of it to stay in bounds. With a
    // side of 100 and a stroke of 3 the oval runs from 1.5 to 98.5 and the paint from 0 to 100.
    const double inset = stroke_ / 2;
    const ui::Rect oval{inset, inset, size.width - inset, size.height - inset};
    ui::Paint paint;
    paint.style = ui::PaintStyle::kStroke;
    paint.stroke_width = stroke_;
    paint.cap = ui::StrokeCap::kRound;
    // The full circle goes first so that the arcs lie on top of it; without a track colour only
    // the arcs are drawn.
    if (track_) {
      paint.color = *track_;
      canvas.DrawArc(oval, 0, 2 * ui::kPi, false, paint);
    }
    paint.color = color_;
    for (const Arc& arc : arcs_) canvas.DrawArc(oval, arc.start, arc.sweep, false, paint);
  }
  // Arcs makes a new painter on each build and nothing is compared with the old one, so a rebuild
  // always repaints.
  bool ShouldRepaint(const ui::CustomPainter&) const override { return true; }

 private:
  std::vector<Arc> arcs_;
  Color color_;
  double stroke_;
  std::optional<Color> track_;
};

WidgetRef Arcs(double side, std::vector<ArcsPainter::Arc> arcs, Color color, double stroke,
               std::optional<Color> track = std::nullopt) {
  return Centered(side, ui::CustomPaint{.painter = std::make_shared<const ArcsPainter>(
                                            std::move(arcs), color, stroke, track),
                                        .size = {side, side}});
}

}  // namespace

void PowerRingState::InitState() {
  pulse_ = std::make_unique<ui::AnimationController>(context(), 520ms);
  // The empty SetState asks for a rebuild on each tick; BuildPlain then copies the new pulse value
  // into its painter.
  pulse_listener_ = pulse_->AddListener([this] { SetState(); });
}

void PowerRingState::Dispose() {
  // The listener holds this state, so it is taken off while the controller still exists, and only
  // then is the controller destroyed.
  pulse_->RemoveListener(pulse_listener_);
  pulse_.reset();
}

// Asked anew each time instead of being stored, so a changed stage or can_interrupt counts at
// once, even in the middle of a press.
bool PowerRingState::AcceptsTap() const {
  return PowerAcceptsTap(widget().stage, widget().can_interrupt);
}

void PowerRingState::SetPressed(bool pressed) {
  // Clearing is always allowed: a press may outlast the stage that accepted it.
  if (pressed == pressed_ || (pressed && !AcceptsTap())) return;
  SetState([&] { pressed_ = pressed; });
}

void PowerRingState::HandleTap() {
  // The closure that leads here may come from a build made before the stage changed, so acceptance
  // is checked again. The owner may also have set no callback.
  if (AcceptsTap() && widget().on_tap) widget().on_tap();
}

WidgetRef PowerRingState::Build(ui::BuildContext& context) {
  const PowerRing& w = widget();
  const bool accepts = AcceptsTap();
  // Assigned directly, without SetState, because a build is already under way and the lines below
  // read the new value. This ends the look when a held press loses its permission.
  if (!accepts && pressed_) pressed_ = false;
  const AppPalette palette = PaletteOf(context);
  // The control animates while the page around it stands still: a boundary of its own lets a
  // frame repaint just its square and what it paints past it (the enlarged plush button).
  if (palette.tactile) {
    // The press goes down as a plain value and changes come back through SetPressed. A null on_tap
    // is also how the control learns that it is disabled.
    return ui::RepaintBoundary{
        .child = PastelPowerControl{
            .size = w.size + kFrame,
            .stage = w.stage,
            .on_tap = accepts ? std::function<void()>([this] { HandleTap(); }) : nullptr,
            .pressed = pressed_,
            .on_pressed_changed = [this](bool pressed) { SetPressed(pressed); }}};
  }
  return ui::RepaintBoundary{.child = BuildPlain(context)};
}

WidgetRef PowerRingState::BuildPlain(ui::BuildContext& context) {
  const PowerRing& w = widget();
  const AppPalette p = PaletteOf(context);
  const double square = w.size + kFrame;
  // The button fills about half the diameter and the painter's ring the room around it: a size of
  // 200 gives a square of 238 and a circle of 98.
  const double circle = 0.49 * w.size;
  const bool active = IsPowerActiveStage(w.stage);
  const bool pressed = pressed_;

  auto ring = LumitrovePowerRingPainter::InColoursOf(p);
  ring->active = active;
  ring->pulse = pulse_->value();
  ring->pressed = pressed;

  BoxDecoration body;
  body.shape = ui::BoxShape::kCircle;
  const Color core = active ? Color(0xFF1C2A3F) : Color(0xFF111827);
  const Color rim = pressed ? Color(0xFF070B12) : Color(0xFF0A0F19);
  // While pressed, the lit centre moves from the upper left to the lower right, and the shadow
  // below gets shorter and tighter, so the button seems to sink.
  body.gradient =
      ui::Gradient::Radial(pressed ? Alignment{0.08, 0.16} : Alignment{-0.22, -0.28}, 0.9,
                           {pressed ? core.Over(Color(0xFF000000)).WithOpacity(0.9) : core, rim});
  // The order matters: a press outranks an active stage, which in turn outranks the atmospheric
  // tint.
  const Color border = pressed         ? p.accent
                       : active        ? kWhite.WithOpacity(0.42)
                       : p.atmospheric ? p.accent.WithOpacity(0.32)
                                       : kWhite.WithOpacity(0.1);
  body.border = ui::Border::All(border, pressed ? 1.8 : 1.2);
  body.shadows = {ui::BoxShadow{
      Color(0xFF000000).WithOpacity(0.45), {0, pressed ? 4.0 : 12.0}, pressed ? 10.0 : 24.0, 0}};
  if (active || pressed) {
    body.shadows.push_back(ui::BoxShadow{p.accent.WithOpacity(pressed ? 0.5 : 0.34), {}, 28, 2});
    body.shadows.push_back(ui::BoxShadow{p.accent_secondary.WithOpacity(0.18), {}, 46, 6});
  }

  BoxDecoration glow;
  glow.shape = ui::BoxShape::kCircle;
  glow.gradient = ui::Gradient::Radial(Alignment::Center(), 0.5,
                                       {p.accent.WithOpacity(0.55), p.accent.WithOpacity(0)});

  WidgetRef content;
  // A working stage swaps the icon for a spinner. With a circle of 98 the spinner is 29.4 across,
  // and the icon would be about 42.
  if (IsPowerWorkingStage(w.stage)) {
    content = ui::CircularProgressIndicator{.size = 0.3 * circle,
                                            .stroke_width = 2.6,
                                            .color = p.accent,
                                            .track = p.accent.WithOpacity(0.18)};
  } else {
    content = ui::AnimatedScale{
        .scale = pressed ? 0.86 : 1,
        .duration = 115ms,
        .child = ui::Icon{.icon = ui::icons::kPowerSettingsNew,
                          .size = 0.43 * circle,
                          .color = pressed || active ? kWhite : p.muted.WithOpacity(0.78)},
        .curve = ui::curves::kEaseOutCubic};
  }

  // The glow stays in the tree at zero opacity when not pressed, so that it can fade in and out
  // instead of appearing at once.
  WidgetRef button = ui::AnimatedContainer{
      .duration = 135ms,
      .child = ui::Stack{.children = {ui::Positioned::Fill(ui::AnimatedOpacity{
                                          .opacity = pressed ? 1.0 : 0.0,
                                          .duration = 90ms,
                                          .child = ui::DecoratedBox{.decoration = glow},
                                          .curve = ui::curves::kEaseOut}),
                                      ui::Center{.child = content}},
                         .fit = ui::StackFit::kExpand},
      .width = circle,
      .height = circle,
      .decoration = body};
  // This scale also holds the icon, which has one of its own, so a pressed icon shrinks to 0.89 *
  // 0.86, about 0.77 of its size.
  button = ui::AnimatedSlide{.offset = {0, pressed ? 0.035 : 0},
                             .duration = 115ms,
                             .child = ui::AnimatedScale{.scale = pressed ? 0.89 : 1,
                                                        .duration = 115ms,
                                                        .child = button,
                                                        .curve = ui::curves::kEaseOutCubic},
                             .curve = ui::curves::kEaseOutCubic};

  const bool accepts = AcceptsTap();
  return AsPowerButton(
      ui::Pressable{
          .on_tap = accepts ? std::function<void()>([this] { HandleTap(); }) : nullptr,
          .builder = [square, ring, button](ui::BuildContext&, const ui::PressState&) -> WidgetRef {
            // The PressState passed in is ignored: the look follows pressed_, which can be cleared
            // by a stage change while the pointer is still down.
            return ui::SizedBox{
                .width = square,
                .height = square,
                .child = ui::CustomPaint{.painter = ring, .child = ui::Center{.child = button}}};
          },
          .on_pressed_changed =
              [this](bool pressed) {
                SetPressed(pressed);
                // SetPressed may refuse, so pressed_ is read back and the pulse starts only for an
                // accepted press. Forward(0) restarts it from the beginning, even if the last
                // pulse is still running.
                if (pressed && pressed_) pulse_->Forward(0);
              },
          .enabled = accepts},
      active, IsPowerWorkingStage(w.stage), accepts);
}

WidgetRef PastelPowerControl::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // Requires a tactile palette, since the optional is dereferenced unchecked;
  // PowerRingState::Build uses this control only after testing for one.
  const TactileTheme theme = *p.tactile;
  const TactileMaterial material = theme.material();
  // These three materials are painted by a decoration instead of an image asset, and they get a
  // larger icon.
  const bool sprite_material = material == TactileMaterial::kNature ||
                               material == TactileMaterial::kPaper ||
                               material == TactileMaterial::kLeather;
  const PastelPowerLook look = PastelPowerLookFor(p, stage);
  const bool on = IsPowerOnStage(stage);
  // Derived from the ring that is drawn, so the spoken label and the picture cannot disagree about
  // being busy.
  const bool busy = look.ring == PastelPowerLook::Ring::kSpinning;
  const double s = size;

  std::vector<WidgetRef> layers;
  WidgetRef body;
  if (sprite_material) {
    body = Centered(0.97 * s,
                    ui::DecoratedBox{.decoration = MakeDecoration<PreviewPowerDecoration>(theme)});
  } else {
    const double share = material == TactileMaterial::kPlush     ? 0.96
                         : material == TactileMaterial::kCrystal ? 0.99
                                                                 : 0.86;
    body = Centered(share * s,
                    ui::Image{.params = DesignImage(theme.PowerAsset(), ui::BoxFit::kContain)});
  }
  // Plush is enlarged even at rest and so paints past its square: with s = 200 the image is 192,
  // shown at about 215, or about 202 while pressed. The scale covers the body alone; marks, ring
  // and icon keep their size.
  const double rest = material == TactileMaterial::kPlush ? 1.12 : 1;
  layers.push_back(ui::AnimatedScale{.scale = (pressed ? 0.94 : 1) * rest,
                                     .duration = std::chrono::milliseconds(115),
                                     .child = body});

  if (look.crystal_marks) {
    // Each mark covers 0.16 of a turn, 57.6 degrees. The starts lie 2.1 radians apart, roughly a
    // third of a turn, which spaces the three almost evenly.
    const double sweep = 0.16 * 2 * ui::kPi;
    layers.push_back(
        Arcs(0.68 * s, {{1.7, sweep}, {3.8, sweep}, {5.9, sweep}}, Color(0xFFB1FFEC), 3));
  }
  const Color track = look.ink.WithOpacity(0.16);
  switch (look.ring) {
    case PastelPowerLook::Ring::kNone:
      break;
    case PastelPowerLook::Ring::kSpinning:
      layers.push_back(
          Centered(0.93 * s, ui::CircularProgressIndicator{.size = 0.93 * s,
                                                           .stroke_width = look.ring_stroke,
                                                           .color = look.ink,
                                                           .track = track}));
      break;
    case PastelPowerLook::Ring::kEmpty:
    case PastelPowerLook::Ring::kFull: {
      // An empty ring passes no arcs and shows just the track. A full one adds a single arc that
      // starts at the top and goes all the way round.
      std::vector<ArcsPainter::Arc> progress;
      if (look.ring == PastelPowerLook::Ring::kFull)
        progress.push_back({-ui::kPi / 2, 2 * ui::kPi});
      layers.push_back(Arcs(0.93 * s, progress, look.ink, look.ring_stroke, track));
      break;
    }
  }
  // Added last so that it lies over the body and the ring. Unlike in the plain look, it stays
  // visible while the ring spins.
  layers.push_back(ui::Center{.child = ui::Icon{.icon = ui::icons::kPowerSettingsNew,
                                                .size = (sprite_material ? 0.33 : 0.27) * s,
                                                .color = look.ink}});

  const WidgetRef drawn =
      ui::SizedBox{.width = s,
                   .height = s,
                   .child = ui::Stack{.children = layers, .fit = ui::StackFit::kExpand}};
  return AsPowerButton(
      ui::Pressable{.on_tap = on_tap,
                    .builder = [drawn](ui::BuildContext&, const ui::PressState&) { return drawn; },
                    .on_pressed_changed = on_pressed_changed,
                    .enabled = static_cast<bool>(on_tap),
                    .key = key},
      on, busy, static_cast<bool>(on_tap));
}

}  // namespace lumitrove::app
