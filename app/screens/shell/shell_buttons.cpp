/*
 * Draws the shell's action button and the title bar of its pages. ShellButton::Build() settles the
 * look from the style, the palette and whether on_tap is set, then lays out an optional spinner or
 * icon and up to two lines of text. The press feedback is drawn in a builder that gets the press
 * state and works on values computed beforehand. PageTitleBar pairs a back button, which asks the
 * navigator to pop, with a title on one line.
 */
#include "app/screens/shell/shell_buttons.h"

#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/legible_ink.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using ui::Color;
using ui::WidgetRef;

}  // namespace

WidgetRef ShellButton::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const bool enabled = static_cast<bool>(on_tap);
  // An inactive button drops its fill: faded, an accent fill still reads as live wherever the
  // accent is bright or its label dark, so every inactive button is the same faded plain box.
  const bool filled = style == ShellButtonStyle::kFilled && enabled;
  // The red tells a destructive action from the outlined ones beside it before it is read. A
  // material's surface is an image only around its card colour, so the red keeps a margin.
  const bool destructive = style == ShellButtonStyle::kDestructive;
  ui::DecorationRef box;
  Color ink = destructive ? DangerInkOn(p.surface, p.tactile ? 5.5 : 4.5) : p.ink;
  // A filled button takes the accent fill in one of the first two branches; an outlined,
  // destructive or inactive one falls through to the material's row surface or the flat box.
  if (filled && p.tactile) {
    ui::BoxDecoration d;
    d.color = p.tactile->primary();
    d.border_radius = ui::BorderRadius::Circular(radius);
    box = d;
    ink = LabelInkOn({p.tactile->primary()});
  } else if (filled) {
    ui::BoxDecoration d;
    d.gradient = ui::Gradient::Linear(ui::Alignment::CenterLeft(), ui::Alignment::CenterRight(),
                                      p.button_gradient);
    d.border_radius = ui::BorderRadius::Circular(radius);
    d.shadows = {ui::BoxShadow{p.accent.WithOpacity(0.28), {0, 8}, 20, -6}};
    box = d;
    // The label has to stay legible over the whole gradient, so all its colours are passed, where
    // the plain fill above passes one.
    ink = LabelInkOn(p.button_gradient);
  } else if (p.tactile) {
    box = Surface(*p.tactile, radius, CrystalSurfaceRole::kRow);
  } else {
    box = FlatBox(p.surface, destructive ? ink.WithOpacity(0.55) : p.line, radius);
  }

  std::vector<WidgetRef> row;
  // The spinner takes the icon's place. Being busy changes only the picture: the button stays
  // enabled as long as on_tap is set.
  if (busy) {
    row.push_back(ui::CircularProgressIndicator{.size = 18, .stroke_width = 2, .color = ink});
  } else if (icon) {
    row.push_back(ui::Icon{.icon = *icon, .size = 20, .color = ink});
  }
  std::vector<WidgetRef> lines;
  if (!label.empty()) {
    lines.push_back(ui::Text{.text = label,
                             .style = ControlText(14.5, 800, ink),
                             .max_lines = 1,
                             .overflow = ui::TextOverflow::kEllipsis,
                             .soft_wrap = false});
  }
  if (caption) {
    lines.push_back(
        ui::Text{.text = *caption,
                 .style = ControlText(11.5, 600, filled ? ink.WithOpacity(0.8) : p.muted),
                 .max_lines = 1,
                 .overflow = ui::TextOverflow::kEllipsis,
                 .soft_wrap = false});
  }
  // Without a label and caption no text block is added, so a button with just an icon has no empty
  // neighbour that would take spacing and push the icon off centre.
  if (!lines.empty()) {
    const WidgetRef text_block =
        ui::Column{.children = lines,
                   .cross_axis_alignment =
                       caption ? ui::CrossAxisAlignment::kStart : ui::CrossAxisAlignment::kCenter,
                   .main_axis_size = ui::MainAxisSize::kMin,
                   .spacing = 2};
    // In a full-width button the text may shrink to the room left beside the icon and end in an
    // ellipsis; a compact button takes its width from its content.
    row.push_back(compact ? text_block : WidgetRef(ui::Flexible{.child = text_block}));
  }

  // The shade of a hovered, pressed or focused button takes its fill away from the label and
  // lies between the fill and the content: a shade over the glyphs would tint them toward the
  // fill too, leaving the label and caption fainter than at rest.
  const Color shade = ui::ContrastRatio(ui::kBlack, ink) > ui::ContrastRatio(ui::kWhite, ink)
                          ? ui::kBlack
                          : ui::kWhite;
  const ui::Row content{.children = row,
                        .main_axis_alignment = caption ? ui::MainAxisAlignment::kStart
                                                       : ui::MainAxisAlignment::kCenter,
                        .main_axis_size = compact ? ui::MainAxisSize::kMin : ui::MainAxisSize::kMax,
                        .spacing = 8};
  // Local copies, because naming the members inside the builder would make [=] capture the
  // widget's own pointer, tying the builder to the lifetime of this object.
  const double corners = radius;
  const bool fixed_height = !compact;
  const double tall = height;
  const double inset = compact ? 14 : 16;
  return ui::Opacity{
      .opacity = enabled ? 1.0 : 0.55,
      .child = ui::Pressable{
          .on_tap = on_tap,
          .builder = [=](ui::BuildContext&, const ui::PressState& s) -> WidgetRef {
            // Pressed or focused wins over hovered, so the two strengths do not add up; at rest
            // the value stays empty and no shade is drawn.
            std::optional<double> strength;
            if (s.pressed || s.focused) {
              strength = 0.12;
            } else if (s.hovered && s.enabled) {
              strength = 0.05;
            }
            ui::DecorationRef shaded;
            if (strength) {
              shaded = ui::BoxDecoration{.color = shade.WithOpacity(*strength),
                                         .border_radius = ui::BorderRadius::Circular(corners)};
            }
            // The outer container carries the box, the inner one the shade and the content. A
            // full-width button has exactly the given height; a compact one treats it as a
            // minimum, with a width of at least 100, and can grow.
            return ui::Container{
                .child = ui::Container{.child = content,
                                       .padding = ui::EdgeInsets::Symmetric(inset, 0),
                                       .alignment = ui::Alignment::Center(),
                                       .decoration = shaded},
                .height = fixed_height ? std::optional<double>(tall) : std::nullopt,
                .constraints = fixed_height ? std::nullopt
                                            : std::optional<ui::BoxConstraints>(ui::BoxConstraints{
                                                  100, ui::kInfinity, tall, ui::kInfinity}),
                .decoration = box};
          },
          .enabled = enabled}};
}

WidgetRef PageTitleBar::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const ui::BoxDecoration back = FlatBox(p.surface_raised, p.line, 16);
  // The tap comes after this build, so the callback keeps the context's address; the context must
  // live as long as the button can be tapped.
  ui::BuildContext* page = &context;
  const Color ink = p.tactile ? p.tactile->ink() : p.ink;
  const WidgetRef back_button = ui::Tooltip{
      .message = kPageBackLabel,
      .child = ui::InkWell{.child = ui::Container{.child = ui::Icon{.icon = ui::icons::kArrowBack,
                                                                    .size = 21,
                                                                    .color = ink},
                                                  .width = 40,
                                                  .height = 40,
                                                  .alignment = ui::Alignment::Center(),
                                                  .decoration = back},
                           .on_tap = [page] { ui::Navigator::Of(*page).MaybePop(); },
                           .border_radius = ui::BorderRadius::Circular(16),
                           .key = back_key}};
  // The title takes the width left after the 40 wide button and the gap of 12, and a longer one is
  // cut with an ellipsis instead of wrapping inside the 54 high bar.
  return ui::SizedBox{
      .height = 54,
      .child = ui::Row{.children = {back_button, ui::SizedBox{.width = 12},
                                    ui::Expanded{
                                        .child = ui::Text{.text = title,
                                                          .style = ControlText(24.5, 900, ink),
                                                          .max_lines = 1,
                                                          .overflow = ui::TextOverflow::kEllipsis,
                                                          .soft_wrap = false}}}},
      .key = key};
}

}  // namespace lumitrove::app
