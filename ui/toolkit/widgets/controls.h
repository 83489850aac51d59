/*
 * Builds the switch wholly from other widgets: a Pressable whose builder dims a coloured track,
 * inside which an animated number slides the thumb. It keeps no state of its own, so a tap moves
 * nothing until the owner rebuilds it with the new value.
 */
#pragma once

// Small stock controls: an on/off switch.

#include <chrono>
#include <functional>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/tree/animation.h"

namespace lumitrove::ui {

// A 52 x 32 track with a sliding thumb; taps, Enter and Space call `on_changed` with the
// other value (the owner rebuilds it with that value). Inactive without `on_changed`.
struct Switch {
  bool value = false;
  std::function<void(bool)> on_changed{};
  Color active_color = Color(0xFF087F75);
  Color inactive_track = Color(0x33FFFFFF);
  Color thumb = Color(0xFFFFFFFF);
  Key key{};
  WidgetRef Build(BuildContext&) const {
    // The callbacks below can run after Build has returned and this object is gone, so they hold a
    // copy of the struct instead of `this`.
    const Switch self = *this;
    const bool enabled = static_cast<bool>(on_changed);
    return Pressable{
        .on_tap =
            enabled ? std::function<void()>([self] { self.on_changed(!self.value); }) : nullptr,
        .builder = [self, enabled](BuildContext&, const PressState& s) -> WidgetRef {
          const double opacity = enabled ? 1 : 0.38;
          return Opacity{
              .opacity = opacity,
              .child = AnimatedContainer{
                  .duration = std::chrono::milliseconds(150),
                  .child =
                      AnimatedValue<double>{
                          .value = self.value ? 1.0 : 0.0,
                          .duration = std::chrono::milliseconds(150),
                          .curve = curves::kEaseOut,
                          .builder = [self, s](BuildContext&, const double& t) -> WidgetRef {
                            const double d = s.pressed ? 26 : 24;
                            // `t` from 0 to 1 becomes an alignment from -1 (left end) to 1 (right
                            // end), with 0.5 in the centre. The padding leaves 52 - 2 * 4 = 44 of
                            // width, so a thumb of 24 travels 20.
                            return Align{.alignment = {t * 2 - 1, 0},
                                         .child = Container{
                                             .width = d,
                                             .height = d,
                                             .decoration = BoxDecoration{
                                                 .color = self.thumb, .shape = BoxShape::kCircle}}};
                          }},
                  .width = 52,
                  .height = 32,
                  .padding = EdgeInsets::All(4),
                  .decoration =
                      BoxDecoration{.color = self.value ? self.active_color : self.inactive_track,
                                    .border_radius = BorderRadius::Circular(16)}}};
        },
        .enabled = enabled};
  }
};

}  // namespace lumitrove::ui
