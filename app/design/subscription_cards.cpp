/*
 * Builds the subscription blocks: a card with the expiry date, a notice with a spinner and a
 * message, and a renewal notice whose button opens the account page. Each Build reads its own
 * fields and the theme found through the context, and keeps nothing between builds. The card and
 * the renewal notice gather their lines in a list first, so an absent detail takes its spacing
 * with it. The renewal notice also splits by theme, flat or material, and leaves the placing of
 * its button to layout time, when the width is known.
 */
#include "app/design/subscription_cards.h"

#include "app/design/account_page.h"
#include "app/design/app_theme_scope.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "ui/async/spawn.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {

ui::WidgetRef SubscriptionExpiryCard::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const SubscriptionExpiryPresentation& s = presentation;
  std::vector<ui::WidgetRef> lines = {
      ui::Text{.text = "СРОК ПОДПИСКИ", .style = ControlText(11, 900, p.muted)},
      ui::SizedBox{.height = 5},
      ui::Text{.text = s.date_label, .style = ControlText(15, 900, p.ink)},
  };
  // The remark about the device's clock belongs only beside a real date. The test is on the
  // label's text, so a missing expiry has to be given as exactly kNoExpiryLabel or the remark
  // appears under it.
  if (s.date_label != kNoExpiryLabel) {
    lines.push_back(ui::SizedBox{.height = 3});
    lines.push_back(
        ui::Text{.text = "По времени устройства", .style = ControlText(11, 400, p.muted)});
  }
  // An expired subscription's detail is muted; otherwise it takes the accent colour.
  if (s.detail) {
    lines.push_back(ui::SizedBox{.height = 8});
    lines.push_back(
        ui::Text{.text = *s.detail, .style = ControlText(12, 700, s.expired ? p.muted : p.accent)});
  }
  return GlassCard{.child = ui::Column{.children = std::move(lines),
                                       .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                                       .main_axis_size = ui::MainAxisSize::kMin},
                   .padding = ui::EdgeInsets::All(12),
                   .role = CrystalSurfaceRole::kPanel};
}

ui::WidgetRef SubscriptionPreparationNotice::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // Works on a copy of the theme's small body style, so size and weight follow the theme and only
  // the colour is replaced.
  ui::TextStyle text = ui::Theme::Of(context).text_theme.body_small;
  text.color = p.ink;
  const ui::BoxDecoration box = FlatBox(p.surface, p.line, 14);
  // The 9 units sit outside the decorated box, as a gap to whatever follows. Inside, Expanded
  // confines the message to the width left by the spinner and its gap, so a long one wraps.
  return ui::Padding{
      .padding = ui::EdgeInsets{0, 0, 0, 9},
      .child = ui::Container{
          .child = ui::Row{.children = {ui::CircularProgressIndicator{
                                            .size = 17, .stroke_width = 2, .color = p.accent},
                                        ui::SizedBox{.width = 10},
                                        ui::Expanded{
                                            .child = ui::Text{.text = message, .style = text}}}},
          .padding = ui::EdgeInsets{13, 10, 13, 10},
          .decoration = box}};
}

bool SubscriptionRenewalNotice::ActionsInRow(double width, double text_scale) {
  // 12 is the size of the button's label. A text scale of 1.4 gives 16.8 and keeps the row, 1.5
  // gives 18 and stacks; a width of exactly 240 still counts as enough.
  return 12 * text_scale <= 17 && width >= 240;
}

ui::WidgetRef SubscriptionRenewalNotice::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const std::optional<TactileTheme> tactile = TactileThemeOf(context);
  const bool expired = presentation.kind == SubscriptionNoticeKind::kExpired;
  // The tone colours the icon, the button's label and the outline, with darker shades for material
  // themes than for flat ones. Every kind other than kExpired takes the second shade of its pair
  // and the clock icon.
  const ui::Color tone = tactile ? ui::Color(expired ? 0xFFB02C49 : 0xFF93600D)
                                 : ui::Color(expired ? 0xFFDF5A3F : 0xFFF4A51C);
  ui::DecorationRef background;
  if (tactile) {
    background = Surface(*tactile, 15);
  } else {
    // The 9% tint is blended into the surface colour before painting, so the box is as opaque as
    // the surface and the page behind does not tint it further.
    background = FlatBox(tone.WithOpacity(0.09).Over(p.surface), tone.WithOpacity(0.42), 15);
  }
  // Aligning to the start keeps the icon beside the first line when a long title wraps.
  std::vector<ui::WidgetRef> lines = {ui::Row{
      .children = {ui::Icon{.icon = expired ? ui::icons::kErrorOutline : ui::icons::kSchedule,
                            .size = 18,
                            .color = tone},
                   ui::SizedBox{.width = 7},
                   ui::Expanded{.child = ui::Text{.text = presentation.title,
                                                  .style = ControlText(14, 900, p.ink, 1.25)}}},
      .cross_axis_alignment = ui::CrossAxisAlignment::kStart}};
  if (presentation.detail) {
    lines.push_back(ui::SizedBox{.height = 3});
    lines.push_back(
        ui::Text{.text = *presentation.detail, .style = ControlText(11.5, 700, p.ink, 1.3)});
  }
  // The tap arrives after Build has returned, so the handler keeps the context's address; that
  // context must still be alive when the button is pressed.
  ui::BuildContext* here = &context;
  const ui::WidgetRef host =
      ui::Text{.text = std::string(PortalHost()), .style = ControlText(11.5, 400, p.muted, 1.3)};
  // The minimum of 44 x 44 keeps the tap target large around a small label. The width factor of 1
  // makes Center hug the label; without it the button would fill the whole line in the stacked
  // form.
  const ui::WidgetRef renew = ui::ConstrainedBox{
      .constraints = {.min_width = 44, .min_height = 44},
      .child = ui::InkWell{
          .child = ui::Padding{.padding = ui::EdgeInsets{10, 0, 10, 0},
                               .child = ui::Center{.child = ui::Text{.text = "Продлить",
                                                                     .style = ControlText(
                                                                         12, 800, tone, 1.25)},
                                                   .width_factor = 1}},
          .on_tap = [here] { ui::Spawn(OpenLumitroveAccount(*here)); },
          .border_radius = ui::BorderRadius::Circular(10),
          .key = ui::Key("subscription-renewal-action")}};
  const double text_scale = ui::MediaQuery::Of(context).text_scale;
  // The builder runs during layout, after Build's locals are gone, and may run again at another
  // width, so it captures copies and leaves them intact.
  lines.push_back(ui::LayoutBuilder{.builder = [host, renew, text_scale](
                                                   ui::BuildContext&,
                                                   const ui::BoxConstraints& constraints)
                                        -> ui::WidgetRef {
    // This width is what remains inside the notice's side padding of 12 each: a notice 264 wide
    // leaves 240 and gets the row, one 263 wide leaves 239 and stacks.
    if (ActionsInRow(constraints.max_width, text_scale)) {
      return ui::Row{.children = {ui::Expanded{.child = host}, ui::SizedBox{.width = 8}, renew}};
    }
    return ui::Column{
        .children = {ui::SizedBox{.height = 5}, host,
                     ui::Align{.alignment = ui::Alignment::CenterRight(), .child = renew}},
        .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
        .main_axis_size = ui::MainAxisSize::kMin};
  }});
  // Stretching hands the full inner width to each line, so the button reaches the right edge in
  // both forms.
  ui::WidgetRef notice =
      ui::Container{.child = ui::Column{.children = std::move(lines),
                                        .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                                        .main_axis_size = ui::MainAxisSize::kMin},
                    .padding = ui::EdgeInsets{12, 8, 12, 8},
                    .decoration = background};
  if (tactile) {
    // A material's wide, short surface is the one its location rows wear: the tone's rim and a
    // shadow set the notice apart as floating over them (a soft one: a deep one would darken
    // the row beneath past reading).
    ui::BoxDecoration lift;
    // Both boxes repeat the surface's radius of 15, so shadow and rim follow its corners.
    lift.border_radius = ui::BorderRadius::Circular(15);
    lift.shadows = AppShadows::Soft(p);
    ui::BoxDecoration rim;
    rim.border = ui::Border::All(tone.WithOpacity(0.42), 1);
    rim.border_radius = ui::BorderRadius::Circular(15);
    // The rim goes in the foreground because the material's surface is painted by the child and
    // would cover a border drawn behind it.
    notice = ui::Container{.child = notice, .decoration = lift, .foreground_decoration = rim};
  }
  // As a live region the notice is announced by assistive technology when it changes, without the
  // user moving to it.
  return ui::Semantics{.child = notice, .live_region = true, .key = key};
}

}  // namespace lumitrove::app
