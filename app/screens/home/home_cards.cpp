/*
 * Builds the home screen's connection area and location rows from values the caller passes in.
 * ConnectionHero picks its texts from the snapshot, measures its room in a LayoutBuilder, and puts
 * the headline and power control above RouteInfoCards, with a diagnostics link added after an
 * error. LocationCard draws one row from a location, the ping flag and a given time; beside it
 * stand two buttons and a notice for an empty list. The widgets change no state of their own:
 * Build is const, and taps go out through callbacks. Colours come from PaletteOf, and a palette
 * with a tactile part gets material surfaces in place of the flat boxes.
 */
#include "app/screens/home/home_cards.h"

#include <algorithm>

#include "app/design/app_theme_scope.h"
#include "app/design/design_images.h"
#include "app/design/legible_ink.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "app/screens/home/diagnostics_sheet.h"
#include "app/screens/home/home_card_texts.h"
#include "app/screens/home/power_control.h"
#include "ui/async/spawn.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/painting/image_widget.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using ui::Alignment;
using ui::BorderRadius;
using ui::BoxDecoration;
using ui::Color;
using ui::WidgetRef;

// Fixed rather than taken from the palette; it is used for the dot of a connected headline.
constexpr Color kStatusGreen(0xFF2BB673);
// The room a route card keeps left of its globe: its inset, the widest route status
// («Подключено» in the value's style) and a gap.
constexpr double kRouteTextRoom = 14 + 104 + 8;

// A flat theme has no tactile part and so does not get the reference layout.
bool UsesReferenceLayout(const AppPalette& p) {
  return p.tactile && p.tactile->UsesReferenceLayout();
}

// Nature, paper and leather draw their rows, flags and values larger.
bool IsSpriteMaterial(const AppPalette& p) {
  // Flat themes and the remaining materials, crystal among them, keep the smaller sizes.
  if (!p.tactile) return false;
  const TactileMaterial m = p.tactile->material();
  return m == TactileMaterial::kNature || m == TactileMaterial::kPaper ||
         m == TactileMaterial::kLeather;
}

// Soft wrapping is off as well, so a text too long for its room ends in an ellipsis instead of
// moving to a second line.
WidgetRef OneLine(std::string text, ui::TextStyle style) {
  return ui::Text{.text = std::move(text),
                  .style = style,
                  .max_lines = 1,
                  .overflow = ui::TextOverflow::kEllipsis,
                  .soft_wrap = false};
}

// The flat themes' box: the raised surface, a hairline, a soft shadow.
BoxDecoration FlatCard(const AppPalette& p, double radius) {
  BoxDecoration d;
  d.color = p.surface_raised;
  // The three stops go with the colours of SurfaceGradient in order, from the top left corner to
  // the bottom right.
  d.gradient = ui::Gradient::Linear(Alignment::TopLeft(), Alignment::BottomRight(),
                                    p.SurfaceGradient(), {0, 0.42, 1});
  d.border = ui::Border::All(p.line, 1);
  d.border_radius = BorderRadius::Circular(radius);
  d.shadows = AppShadows::Soft(p);
  return d;
}

// A pill-shaped button with a leading icon (or spinner) and a label.
WidgetRef PillButton(const AppPalette& p, double width, WidgetRef leading, std::string label,
                     bool primary, bool enabled, std::function<void()> on_tap) {
  ui::DecorationRef box;
  Color ink = p.ink;
  if (p.tactile) {
    box = Surface(*p.tactile, 22,
                  primary ? CrystalSurfaceRole::kBluePill : CrystalSurfaceRole::kPill);
  } else if (primary) {
    BoxDecoration d;
    d.gradient =
        ui::Gradient::Linear(Alignment::TopLeft(), Alignment::BottomRight(), p.button_gradient);
    d.border_radius = BorderRadius::Circular(22);
    d.shadows = {ui::BoxShadow{p.accent.WithOpacity(0.28), {0, 6}, 16, 0}};
    box = d;
    // On the gradient the label takes an ink chosen from the gradient's own colours; the tactile
    // pill and the plain chip keep the palette's ink. The caller's leading icon is not recoloured
    // here.
    ink = LabelInkOn(p.button_gradient);
  } else {
    box = FlatBox(p.chip, p.line, 22);
  }
  // The label is flexible, so in the button's fixed width it is shortened while the icon and gap
  // keep their size.
  const WidgetRef content = ui::Row{
      .children = {leading, ui::SizedBox{.width = 5},
                   ui::Flexible{
                       .child = OneLine(std::move(label),
                                        ControlText(UsesReferenceLayout(p) ? 12 : 13, 800, ink))}},
      .main_axis_alignment = ui::MainAxisAlignment::kCenter,
      .main_axis_size = ui::MainAxisSize::kMax};
  // A disabled button loses its handler as well as its enabled flag, and its 0.55 opacity takes
  // precedence over the pressed look.
  return ui::Pressable{.on_tap = enabled ? on_tap : nullptr,
                       .builder = [=](ui::BuildContext&, const ui::PressState& state) -> WidgetRef {
                         return ui::Opacity{
                             .opacity = !state.enabled  ? 0.55
                                        : state.pressed ? 0.82
                                                        : 1,
                             .child = ui::Container{.child = content,
                                                    .width = width,
                                                    .height = 44,
                                                    .padding = ui::EdgeInsets::Symmetric(8, 0),
                                                    .decoration = box}};
                       },
                       .enabled = enabled};
}

// How the hero's headline is dressed: the theme's wordmark above it, a green dot before it.
struct HeadlineLook {
  bool wordmark = false;
  std::string wordmark_family;
  bool dot = false;
};

// The wordmark, the stage's headline and its detail line; the detail stops at `detail_width`.
WidgetRef HeroTextColumn(const AppPalette& p, const HeroStageTexts& texts, const HeadlineLook& look,
                         const HeroMetrics& m, double width, double detail_width) {
  std::vector<WidgetRef> text_column;
  if (look.wordmark) {
    ui::TextStyle mark = ControlText(15, 900, p.accent);
    mark.family = look.wordmark_family;
    text_column.push_back(OneLine("Lumitrove", mark));
    text_column.push_back(ui::SizedBox{.height = 6});
  }
  // Two lines suffice for the fixed headlines, which break at one "\n"; a part that would wrap
  // further in a narrow hero is cut with an ellipsis.
  WidgetRef headline = ui::Text{.text = texts.headline,
                                .style = ControlText(m.headline_size, 900, p.ink, 1.08),
                                .max_lines = 2,
                                .overflow = ui::TextOverflow::kEllipsis};
  if (look.dot) {
    BoxDecoration green;
    green.shape = ui::BoxShape::kCircle;
    green.color = kStatusGreen;
    // The dot and its gap take 31 out of the headline's width, so with a headline_width of 187 the
    // words have 156 left.
    headline = ui::Row{.children = {ui::Container{.width = 23, .height = 23, .decoration = green},
                                    ui::SizedBox{.width = 8}, ui::Flexible{.child = headline}},
                       .main_axis_size = ui::MainAxisSize::kMin};
  }
  text_column.push_back(ui::SizedBox{.width = m.headline_width, .child = headline});
  // Without a detail, as when connected, neither the gap nor the line is added.
  if (texts.detail) {
    text_column.push_back(ui::SizedBox{.height = 8});
    text_column.push_back(ui::SizedBox{
        .width = detail_width,
        .child = ui::Text{.text = *texts.detail,
                          .style = ControlText(width < 340 ? 13 : 14.5, 600, p.muted, 1.3),
                          .max_lines = 3,
                          .overflow = ui::TextOverflow::kEllipsis}});
  }
  return ui::Column{.children = text_column,
                    .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                    .main_axis_size = ui::MainAxisSize::kMin};
}

// The text column with the power control in the upper right, at least the control's square
// tall.
WidgetRef HeroControl(WidgetRef text_column, const HeroMetrics& m, double square,
                      VpnConnectionStage stage, std::function<void()> on_toggle,
                      bool can_interrupt) {
  // The minimum height of `square` reserves the ring's room even when the texts are shorter, so
  // the route cards start below it. Clipping is off because the control is pushed 8 past the right
  // edge and would lose that strip.
  return ui::ConstrainedBox{
      .constraints = ui::BoxConstraints{0, ui::kInfinity, square, ui::kInfinity},
      .child = ui::Stack{
          .children = {ui::Padding{.padding = {0, 14, 0, 0}, .child = std::move(text_column)},
                       ui::Positioned{.child = PowerRing{.size = m.power_diameter,
                                                         .stage = stage,
                                                         .on_tap = std::move(on_toggle),
                                                         .can_interrupt = can_interrupt,
                                                         .key = kPowerControlKey},
                                      .top = 0,
                                      .right = -8}},
          .clip = false}};
}

// The link under a failed connection that opens its diagnostics sheet.
WidgetRef ErrorDetailsLink(ui::BuildContext& context,
                           std::optional<ConnectionDiagnostics> diagnostics, const AppPalette& p) {
  // The tap handler keeps the address of `context`, so it must belong to an element that lives at
  // least as long as the link; the hero passes the context of its own LayoutBuilder. The
  // diagnostics are moved into the handler, so the sheet shows the attempt this link was built
  // for.
  return ui::Align{
      .alignment = Alignment::CenterLeft(),
      .child = ui::Pressable{
          .on_tap =
              [context = &context, diagnostics = std::move(diagnostics)] {
                // The sheet's future ends only when the sheet closes and nothing here waits for
                // that, so it is spawned.
                ui::Spawn(ShowConnectionDiagnostics(*context, diagnostics));
              },
          .builder = [p](ui::BuildContext& link, const ui::PressState& state) -> WidgetRef {
            const Color ink = AccentInk(p, ui::Theme::Of(link).color_scheme);
            return ui::Container{
                .child =
                    ui::Row{.children = {ui::Icon{.icon = ui::icons::kErrorOutline,
                                                  .size = 18,
                                                  .color = ink},
                                         ui::SizedBox{.width = 6},
                                         OneLine("Сведения об ошибке", ControlText(14, 800, ink))},
                            .main_axis_size = ui::MainAxisSize::kMin},
                .constraints = ui::BoxConstraints{44, ui::kInfinity, 44, ui::kInfinity},
                .padding = ui::EdgeInsets::Symmetric(4, 0),
                .color = state.pressed ? p.accent_soft : Color(0)};
          },
          .key = kConnectionErrorDetailsKey}};
}

}  // namespace

WidgetRef ConnectionHero::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const bool reference = UsesReferenceLayout(p);
  const double media_width = ui::MediaQuery::Of(context).size.width;
  const HeroStageTexts texts = HeroTextsFor(snapshot);
  // The layout builder runs after this call has returned, so it works on local copies. Naming a
  // member inside the `[=]` lambda would capture `this` instead of the value and tie the builder
  // to the life of this widget object.
  const LocationModel shown = location;
  const VpnConnectionSnapshot shown_snapshot = snapshot;
  const auto toggle = on_toggle;
  const bool interrupt = can_interrupt;
  std::string wordmark_family;
  if (p.tactile && p.tactile->material() == TactileMaterial::kNature)
    wordmark_family = "NatureSerif";
  if (p.tactile && p.tactile->material() == TactileMaterial::kPaper) wordmark_family = "PaperRound";
  // The wordmark depends on the layout alone, the dot on both a sprite material and the connected
  // stage, so the dot comes and goes with the snapshot.
  const HeadlineLook look{
      .wordmark = reference,
      .wordmark_family = std::move(wordmark_family),
      .dot = IsSpriteMaterial(p) && snapshot.stage == VpnConnectionStage::kConnected};

  return ui::LayoutBuilder{.builder = [=](ui::BuildContext& hero_context,
                                          const ui::BoxConstraints& constraints) -> WidgetRef {
    const double width = constraints.max_width;
    // The metrics need the window's width next to the hero's own; while the window reports none,
    // the hero's width stands in for it.
    const HeroMetrics m = HeroMetricsFor(width, media_width > 0 ? media_width : width, reference);
    const double square = m.power_diameter + 38;
    // The headline may run under the control's ring; the longer detail line stops beside it.
    const double detail_width = std::max(124.0, std::min(m.headline_width, width - square + 4));
    std::vector<WidgetRef> column = {
        HeroControl(HeroTextColumn(p, texts, look, m, width, detail_width), m, square,
                    shown_snapshot.stage, toggle, interrupt),
        ui::SizedBox{.height = 10},
        RouteInfoCards{.location = shown,
                       .route_status = texts.route_status,
                       .route_detail = texts.route_detail}};
    // The link appears even if the snapshot carries no diagnostics; the sheet then shows its
    // not-saved text.
    if (shown_snapshot.stage == VpnConnectionStage::kError) {
      column.push_back(ui::SizedBox{.height = 6});
      column.push_back(ErrorDetailsLink(hero_context, shown_snapshot.diagnostics, p));
    }
    return ui::Column{.children = column,
                      .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                      .main_axis_size = ui::MainAxisSize::kMin};
  }};
}

WidgetRef RouteInfoCards::Build(ui::BuildContext&) const {
  // The cards share the width equally around the gap: of 474, each gets (474 − 12) / 2 = 231. That
  // share, not the hero's width, is what HeroStatCard measures for its globe. The first card has
  // no subtitle, so its footer is the flag alone.
  return ui::Row{
      .children =
          {ui::Expanded{
               .child = HeroStatCard{.label = "Выбранная локация",
                                     .value = location.title,
                                     .icon = CountryFlagBadge{.country_code = location.country_code,
                                                              .size = 24},
                                     .overlay_asset = ImageAsset("map_overlay"),
                                     .overlay_style = HeroStatOverlayStyle::kFill}},
           ui::SizedBox{.width = 12},
           ui::Expanded{.child = HeroStatCard{.label = "Режим маршрута",
                                              .value = route_status,
                                              .subtitle = route_detail,
                                              .icon = RouteArrowIcon{},
                                              .overlay_asset = ImageAsset("route_globe_overlay"),
                                              .overlay_style = HeroStatOverlayStyle::kRoute,
                                              .key = kRouteModeCardKey}}},
      .cross_axis_alignment = ui::CrossAxisAlignment::kStart};
}

WidgetRef HeroStatCard::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const double scale = ui::MediaQuery::Of(context).text_scale;
  // The height is fixed, so enlarged system text needs room added here. At a text scale of 1.4 the
  // extra is 3 × (21 − 15) = 18, which makes 118 of 100; a scale below 1 takes nothing away.
  const double height = (UsesReferenceLayout(p) ? 118 : 100) + 3 * std::max(0.0, 15 * scale - 15);
  // The style decides three things below: the tactile surface role, how the overlay is fitted, and
  // whether the texts must keep clear of it. A filling picture lies behind the whole card, the
  // globe only in its right part.
  const bool fill = overlay_style == HeroStatOverlayStyle::kFill;
  ui::DecorationRef box =
      p.tactile ? Surface(*p.tactile, 18,
                          fill ? CrystalSurfaceRole::kTile : CrystalSurfaceRole::kMintTile)
                : ui::DecorationRef(FlatCard(p, 18));

  ui::ImageSpec overlay =
      DesignImage(overlay_asset, fill ? ui::BoxFit::kCover : ui::BoxFit::kContain);
  overlay.opacity = fill ? (p.tactile ? 0.14 : 0.78) : (p.tactile ? 0.12 : 0.84);
  // On a narrow card the globe shrinks (down to 70 %) into the room right of the widest route
  // status, and the label and value end before it.
  const auto globe_width = [](double card_width) {
    // The globe's picture is drawn on only from the fraction kRouteGlobeDrawnFrom rightwards, so
    // the free room is divided by the drawn share to get the whole picture's width. If that
    // fraction were 0.25, a card 210 wide would have 210 − 126 = 84 free and a picture of 84 /
    // 0.75 = 112. The result stays between 89.6 and 128.
    return std::clamp((card_width - kRouteTextRoom) / (1 - kRouteGlobeDrawnFrom), 0.7 * 128, 128.0);
  };
  const auto texts_inset = [fill, globe_width](double card_width) {
    // The inset is the width of the globe's drawn part plus a gap of 6, and no less than the
    // card's own padding. With a filling picture there is nothing to avoid and the padding is
    // enough.
    return fill ? 14.0 : std::max(14.0, globe_width(card_width) * (1 - kRouteGlobeDrawnFrom) + 6);
  };
  // The globe's size depends on the card's width, which is known only at layout, hence the
  // builder; the filling picture just takes the card's bounds.
  const WidgetRef decoration =
      fill ? WidgetRef(ui::Positioned::Fill(ui::Image{.params = overlay}))
           : WidgetRef(ui::LayoutBuilder{
                 .builder = [overlay, globe_width](ui::BuildContext&,
                                                   const ui::BoxConstraints& box) -> WidgetRef {
                   // The height follows the width at 94 to 128, so the smallest globe, 89.6 wide,
                   // is 65.8 high.
                   const double width = globe_width(box.max_width);
                   return ui::Stack{
                       .children = {ui::Positioned{.child = ui::Image{.params = overlay,
                                                                      .width = width,
                                                                      .height = width * 94 / 128,
                                                                      .key = kRouteGlobeKey},
                                                   // A smaller globe keeps its top where
                                                   // the whole one has it, clear of the footer.
                                                   .top = std::max(0.0, box.max_height - 94),
                                                   .right = 0}},
                       .fit = ui::StackFit::kExpand};
                 }});

  std::vector<WidgetRef> footer = {icon};
  // The subtitle is flexible, so a long one is shortened beside the icon.
  if (subtitle) {
    footer.push_back(ui::SizedBox{.width = 8});
    footer.push_back(ui::Flexible{.child = OneLine(*subtitle, ControlText(12, 700, p.muted))});
  }
  // This builder sits inside the content's padding of 14 a side, so 28 is added to recover the
  // card width texts_inset expects. From the result 14 is taken off, since the padding already
  // keeps that much free on the right; for a filling picture nothing remains. The members are
  // copied into the lambda because it runs at layout.
  const auto heading = [label = label, value = value, p, texts_inset](
                           ui::BuildContext&, const ui::BoxConstraints& box) -> WidgetRef {
    // The footer runs below the globe's drawing; the label and value beside it.
    return ui::Padding{
        .padding = ui::EdgeInsets{0, 0, texts_inset(box.max_width + 28) - 14, 0},
        .child = ui::Column{
            .children = {OneLine(label, ControlText(12, 700, p.muted)), ui::SizedBox{.height = 4},
                         OneLine(value, ControlText(17, 900, p.ink))},
            .cross_axis_alignment = ui::CrossAxisAlignment::kStart}};
  };
  // The spacer takes the height left over, which holds the heading at the top and the footer at
  // the bottom of the fixed-height card.
  const WidgetRef content =
      ui::Padding{.padding = ui::EdgeInsets::All(14),
                  .child = ui::Column{.children = {ui::LayoutBuilder{.builder = heading},
                                                   ui::Spacer{}, ui::Row{.children = footer}},
                                      .cross_axis_alignment = ui::CrossAxisAlignment::kStart}};
  // The clip is inside the container: it cuts the overlay at the rounded corners but leaves the
  // shadow of the flat box, which falls outside them, whole.
  return ui::Container{.child = ui::ClipRRect{.border_radius = BorderRadius::Circular(18),
                                              .child = ui::Stack{.children = {decoration, content},
                                                                 .fit = ui::StackFit::kExpand}},
                       .height = height,
                       .decoration = box,
                       .key = key};
}

WidgetRef RouteArrowIcon::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // The circle is the same for flat and tactile themes; only the palette's colours change it.
  BoxDecoration circle;
  circle.shape = ui::BoxShape::kCircle;
  circle.color = p.accent_soft;
  circle.border = ui::Border::All(p.accent.WithOpacity(0.35), 1);
  return IconTile(ui::Icon{.icon = ui::icons::kNorthEast,
                           .size = 17,
                           .color = AccentInk(p, ui::Theme::Of(context).color_scheme)},
                  30, circle);
}

WidgetRef LocationCard::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const bool reference = UsesReferenceLayout(p);
  const bool large = IsSpriteMaterial(p);
  // The probe texts and the online label below use the same `now`, so a row's texts all speak of
  // one moment.
  const ProbeCellTexts probe = ProbeTextsFor(location, pinging, now);
  // The palette supplies the muted colour only; for the other tones the function has fixed values,
  // one set for flat themes and one for tactile ones.
  Color value_color(ProbeToneColor(probe.tone, p.tactile.has_value(), p.muted.argb()));
  // The "..." that ProbeTextsFor gives a row being measured serves as the mark of that state here,
  // so both places must change together. On leather the other values share one colour, and the
  // tone no longer shows in it.
  if (p.tactile && p.tactile->material() == TactileMaterial::kLeather && probe.value != "...") {
    value_color = Color(kLeatherProbeValue);
  }

  // Only the title is flexible: a long one is cut, and the recommended badge after it keeps its
  // full size.
  std::vector<WidgetRef> title_row = {
      ui::Flexible{.child = OneLine(location.title, ControlText(15.5, 900, p.ink))}};
  if (location.recommended) {
    title_row.push_back(ui::SizedBox{.width = 6});
    title_row.push_back(RecommendedBadge{});
  }
  std::vector<WidgetRef> texts = {
      ui::Row{.children = title_row, .main_axis_size = ui::MainAxisSize::kMin}};
  const std::string online = location.OnlineLabel(now);
  // An empty label adds neither gap nor line, and the title then stands alone in its column.
  if (!online.empty()) {
    texts.push_back(ui::SizedBox{.height = 2});
    texts.push_back(ui::Text{.text = online,
                             .style = ControlText(12, 600, p.muted),
                             .max_lines = 2,
                             .overflow = ui::TextOverflow::kEllipsis});
  }

  // A row that is not selected still holds a 20 by 20 box, empty or with a ring, so the texts and
  // values do not shift when the selection moves.
  WidgetRef mark = ui::SizedBox{.width = 20, .height = 20};
  if (selected) {
    mark = ui::Icon{.icon = ui::icons::kCheckCircle,
                    .size = 20,
                    .color = AccentInk(p, ui::Theme::Of(context).color_scheme)};
  } else if (reference) {
    BoxDecoration ring;
    ring.shape = ui::BoxShape::kCircle;
    ring.border = ui::Border::All(p.muted.WithOpacity(0.6), 1.6);
    mark = ui::Container{.width = 20, .height = 20, .decoration = ring};
  }

  // The fixed width lines the values up from row to row. A value or caption wider than 66 is
  // scaled down towards the right edge rather than widening the column at the texts' expense.
  const WidgetRef value_column = ui::SizedBox{
      .width = 66,
      .child = ui::Column{
          .children = {ui::FittedBox{.child = ui::Text{.text = probe.value,
                                                       .style = ControlText(
                                                           ProbeValueTextSize(probe.value, large),
                                                           900, value_color),
                                                       .max_lines = 1,
                                                       .soft_wrap = false},
                                     .fit = ui::BoxFit::kScaleDown,
                                     .alignment = Alignment::CenterRight()},
                       ui::FittedBox{.child = OneLine(probe.caption, ControlText(11, 700, p.muted)),
                                     .fit = ui::BoxFit::kScaleDown,
                                     .alignment = Alignment::CenterRight()}},
          .cross_axis_alignment = ui::CrossAxisAlignment::kEnd,
          .main_axis_size = ui::MainAxisSize::kMin}};

  // The texts alone are expanded and take the width that the flag, the mark and the value column
  // leave.
  const WidgetRef row = ui::Row{
      .children = {
          CountryFlagBadge{.country_code = location.country_code, .size = large ? 36.0 : 26.0},
          ui::SizedBox{.width = 12},
          ui::Expanded{.child = ui::Column{.children = texts,
                                           .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                                           .main_axis_size = ui::MainAxisSize::kMin}},
          ui::SizedBox{.width = 8}, mark, ui::SizedBox{.width = 10}, value_column}};

  ui::DecorationRef box;
  if (p.tactile) {
    // How a selected tactile row looks is left to Surface, which also receives the row's index;
    // the flat row's selection is drawn in the branch below by fill, gradient and a stronger
    // border.
    box = Surface(*p.tactile, 16, CrystalSurfaceRole::kRow, selected, index);
  } else {
    BoxDecoration d;
    d.color = selected ? p.accent_soft : p.surface;
    if (selected) {
      d.gradient = ui::Gradient::Linear(Alignment::TopLeft(), Alignment::BottomRight(),
                                        p.SelectionGradient(), {0, 0.5, 1});
    }
    d.border = ui::Border::All(selected ? p.accent.WithOpacity(0.7) : p.line, selected ? 1.4 : 1);
    d.border_radius = BorderRadius::Circular(16);
    box = d;
  }
  // A lower bound and not a fixed height: a row whose online label runs to two lines grows beyond
  // it.
  const double min_height = reference ? 62 : 52;
  // A boundary per row: a list composites the rows' pictures instead of drawing them again,
  // and rows out of view cost nothing. The tactile materials' rows go without: recording a
  // whole sprite-covered row as it scrolls into view costs more than the list painting just the
  // strip that came into view, and the pictures would hold megabytes.
  const bool own_picture = !p.tactile;
  const WidgetRef pressable = ui::Pressable{
      .on_tap = on_tap,
      .builder = [=](ui::BuildContext&, const ui::PressState& state) -> WidgetRef {
        // The row and its box are finished before this builder runs and are captured by value, so
        // a press only wraps the same content in another opacity.
        WidgetRef look = ui::Opacity{
            .opacity = state.pressed ? 0.85 : 1,
            .child = ui::Container{
                .child = row,
                .constraints = ui::BoxConstraints{0, ui::kInfinity, min_height, ui::kInfinity},
                .padding = ui::EdgeInsets::Symmetric(12, 8),
                .decoration = box}};
        if (own_picture) look = ui::RepaintBoundary{.child = look};
        return look;
      },
      .focus_radius = BorderRadius::Circular(16),
      .key = kLocationRowKeyPrefix + location.profile_id};
  // The chosen location is told as chosen, and the change as it happens.
  return ui::Semantics{.child = pressable, .button = true, .selected = selected};
}

WidgetRef PingButton::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // Repeats the ink choice PillButton makes for a primary button, because the icon or spinner is
  // built here, before PillButton picks its own. A change to one has to be made in the other, or
  // the icon and label will differ in colour.
  const Color ink = p.tactile ? p.ink : LabelInkOn(p.button_gradient);
  const WidgetRef leading =
      pinging ? WidgetRef(ui::CircularProgressIndicator{
                    .size = 14, .stroke_width = 2, .color = ink, .track = ink.WithOpacity(0.18)})
              : WidgetRef(ui::Icon{.icon = ui::icons::kNetworkPing, .size = 18, .color = ink});
  // An active run disables the button whatever `enabled` says, so a tap cannot ask for a second
  // run meanwhile. The label stays the same; the spinner and the fainter look show that the run is
  // on.
  return PillButton(p, UsesReferenceLayout(p) ? 90 : 112, leading, "Пинг", /*primary=*/true,
                    enabled && !pinging, on_tap);
}

WidgetRef RefreshServersButton::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // As this button is not primary, PillButton keeps the palette's ink for the label, and the icon
  // and spinner can take it directly.
  const WidgetRef leading =
      refreshing
          ? WidgetRef(ui::CircularProgressIndicator{
                .size = 14, .stroke_width = 2, .color = p.ink, .track = p.ink.WithOpacity(0.18)})
          : WidgetRef(ui::Icon{.icon = ui::icons::kRefresh, .size = 18, .color = p.ink});
  // The refresh in progress is the one thing that disables this button. Its width is fixed for
  // both labels, so its neighbours do not move when the text changes.
  return PillButton(p, UsesReferenceLayout(p) ? 100 : 108, leading,
                    refreshing ? "Обновляем" : "Обновить", /*primary=*/false, !refreshing, on_tap);
}

WidgetRef EmptyLocationsNotice::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  ui::DecorationRef box = p.tactile ? Surface(*p.tactile, 18) : ui::DecorationRef(FlatCard(p, 18));
  // 86 is a minimum: the second line, unlike the first, may wrap, and the box then grows with it.
  return ui::Container{
      .child = ui::Row{.children =
                           {ui::Icon{.icon = ui::icons::kCloudOff, .size = 28, .color = p.muted},
                            ui::SizedBox{.width = 14},
                            ui::Expanded{.child =
                                             ui::Column{
                                                 .children = {OneLine(
                                                                  "Нет активных серверов", ControlText(15.5, 900, p.ink)),
                                                              ui::SizedBox{.height = 4}, ui::Text{.text = "Обновите список немного позже", .style = ControlText(13, 600, p.muted)}},
                                                 .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                                                 .main_axis_size = ui::MainAxisSize::kMin}}}},
      .constraints = ui::BoxConstraints{0, ui::kInfinity, 86, ui::kInfinity},
      .padding = ui::EdgeInsets::All(16),
      .decoration = box,
      .key = key};
}

}  // namespace lumitrove::app
