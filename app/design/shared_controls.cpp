#include "app/design/shared_controls.h"

#include <glib.h>

#include <memory>

#include "app/design/app_theme_scope.h"
#include "app/design/country_flag_painter.h"
#include "app/design/design_images.h"
#include "app/design/material_surfaces.h"
#include "app/design/power_ring_painter.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/painting/image_widget.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using ui::Alignment;
using ui::BorderRadius;
using ui::BoxDecoration;
using ui::Color;
using ui::kBlack;
using ui::kWhite;
using ui::WidgetRef;

std::string Upper(const std::string& text) {
  gchar* upper = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = upper ? upper : text;
  g_free(upper);
  return out;
}

ui::PainterRef Painter(std::shared_ptr<const ui::CustomPainter> p) { return p; }

// The flat themes' page: the palette's gradient from the top left to the bottom right.
ui::Gradient PageGradient(const AppPalette& p) {
  const std::vector<double> stops = p.background_gradient.size() == 4
                                        ? std::vector<double>{0, 0.34, 0.68, 1}
                                        : std::vector<double>{0, 0.56, 1};
  return ui::Gradient::Linear(Alignment::TopLeft(), Alignment::BottomRight(), p.background_gradient,
                              stops);
}

// Paints the page gradient laid over the whole box, seen only in the band at its foot.
class BarBackingPainter final : public ui::CustomPainter {
 public:
  BarBackingPainter(ui::Gradient page, double height, double fade)
      : page_(std::move(page)), height_(height), fade_(fade) {}

  void Paint(ui::Canvas& canvas, ui::Size size) const override {
    const double top = std::max(0.0, size.height - height_ - fade_);
    const ui::Rect band{0, top, size.width, size.height};
    if (band.height() <= 0) return;
    const double solid_from = std::min(1.0, fade_ / band.height());
    canvas.SaveLayer(1);
    ui::Paint mask;
    mask.shader = ui::Shader{ui::Gradient::Linear(Alignment::TopCenter(), Alignment::BottomCenter(),
                                                  {kBlack.WithOpacity(0), kBlack}, {0, solid_from}),
                             band};
    canvas.DrawRect(band, mask);
    ui::Paint page;
    page.shader = ui::Shader{page_, {0, 0, size.width, size.height}};
    page.blend = ui::BlendMode::kSrcIn;
    canvas.DrawRect(band, page);
    canvas.RestoreLayer();
  }
  bool ShouldRepaint(const ui::CustomPainter& old) const override {
    const auto* o = dynamic_cast<const BarBackingPainter*>(&old);
    return !o || o->page_ != page_ || o->height_ != height_ || o->fade_ != fade_;
  }

 private:
  ui::Gradient page_;
  double height_;
  double fade_;
};

}  // namespace

ui::TextStyle ControlText(double size, int weight, Color color, std::optional<double> height) {
  ui::TextStyle style;
  style.size = size;
  style.weight = weight;
  style.color = color;
  style.height = height;
  return style;
}

WidgetRef AppGradientBackground::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  BoxDecoration page;
  page.color = p.background;
  WidgetRef glows{};
  if (p.tactile) {
    page.image = DesignImage(p.tactile->BackgroundAsset());
  } else {
    page.gradient = PageGradient(p);
    if (p.atmospheric) {
      glows = ui::CustomPaint{.painter = Painter(std::make_shared<const BackgroundMeshPainter>(
                                  p.accent, p.accent_secondary, AmbientIsDark(context)))};
    }
  }
  const WidgetRef backdrop = ui::DecoratedBox{.decoration = page, .child = glows};
  if (!child) return backdrop;
  // The page stands still while what lies on it scrolls and animates: a picture of its own is
  // composited under every frame instead of its gradient or image being drawn again.
  return ui::Stack{
      .children = {ui::Positioned::Fill(ui::RepaintBoundary{.child = backdrop}), child},
      .fit = ui::StackFit::kPassthrough};
}

WidgetRef BottomBarBacking::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // The page, laid over the whole box as the page itself lays it, so the band continues it
  // without a seam: a material's image from the band's top, a flat theme's gradient fading in.
  WidgetRef page;
  double band = height;
  if (p.tactile) {
    BoxDecoration image;
    image.color = p.background;
    image.image = DesignImage(p.tactile->BackgroundAsset());
    page = ui::DecoratedBox{.decoration = image};
  } else {
    page = ui::CustomPaint{.painter = Painter(std::make_shared<const BarBackingPainter>(
                               PageGradient(p), height, fade))};
    band += fade;
  }
  // Only the band is drawn once and composited under every frame of what scrolls beneath it; a
  // picture of the whole box would be composited over everything that scrolls.
  return ui::LayoutBuilder{.builder = [page, band](ui::BuildContext&,
                                                   const ui::BoxConstraints& constraints) {
    const double whole = constraints.max_height;
    const WidgetRef page_at_foot =
        ui::Stack{.children = {ui::Positioned{
                      .child = page, .left = 0, .right = 0, .bottom = 0, .height = whole}}};
    const WidgetRef shown = ui::IgnorePointer{
        .child = ui::RepaintBoundary{.child = ui::ClipRect{.child = page_at_foot}}};
    return ui::Stack{
        .children = {ui::Positioned{
            .child = shown, .left = 0, .right = 0, .bottom = 0, .height = std::min(band, whole)}}};
  }};
}

WidgetRef CyberBackground::Build(ui::BuildContext&) const {
  return AppGradientBackground{.child = child};
}

WidgetRef AppBackdrop::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  if (p.tactile) {
    BoxDecoration page;
    page.color = p.tactile->paper();
    page.image = DesignImage(p.tactile->BackgroundAsset());
    return ui::DecoratedBox{.decoration = page, .child = child};
  }
  ui::ImageSpec illustration = DesignImage(ImageAsset("font1"));
  illustration.alignment = Alignment::TopCenter();
  BoxDecoration shade;
  shade.gradient = ui::Gradient::Linear(
      Alignment::TopCenter(), Alignment::BottomCenter(),
      {kBlack.WithOpacity(0.08), Color(0xFF07101E).WithOpacity(0.1),
       Color(0xFF050914).WithOpacity(0.48), Color(0xFF030711).WithOpacity(0.72)},
      {0, 0.34, 0.66, 1});
  return ui::Stack{.children = {ui::Positioned::Fill(ui::Image{.params = illustration}),
                                ui::Positioned::Fill(ui::DecoratedBox{.decoration = shade}), child},
                   .fit = ui::StackFit::kExpand};
}

WidgetRef GlassSurface::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const ui::EdgeInsets inset = ui::EdgeInsets::All(16);
  if (p.tactile) {
    return ui::Container{.child = child, .padding = inset, .decoration = Surface(*p.tactile, 24)};
  }
  BoxDecoration shadows;
  shadows.border_radius = BorderRadius::Circular(24);
  shadows.shadows = {ui::BoxShadow{kBlack.WithOpacity(0.24), {0, 16}, 30, 0},
                     ui::BoxShadow{Color(0xFF56C8FF).WithOpacity(0.08), {0, 0}, 24, -8}};
  return ui::DecoratedBox{
      .decoration = shadows,
      .child =
          ui::ClipRRect{.border_radius = BorderRadius::Circular(24),
                        .child = ui::BackdropFilter{
                            .sigma = 9,
                            .child = ui::Container{
                                .child = child,
                                .padding = inset,
                                .decoration = FlatBox(Color(0x40101625), Color(0x3DFFFFFF), 24)}}}};
}

WidgetRef GlassCard::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  if (p.tactile) {
    return ui::Container{.child = child,
                         .height = height,
                         .padding = padding,
                         .decoration = Surface(*p.tactile, 18, role)};
  }
  BoxDecoration card;
  card.color = p.surface_raised;
  card.border_radius = BorderRadius::Circular(18);
  if (p.atmospheric) {
    card.gradient = ui::Gradient::Linear(Alignment::TopLeft(), Alignment::BottomRight(),
                                         p.SurfaceGradient(), {0, 0.42, 1});
    card.border = ui::Border::All(p.line, 1);
    card.shadows = {ui::BoxShadow{kBlack.WithOpacity(0.23), {0, 10}, 24, 0}};
  } else {
    card.border = ui::Border::All(kWhite.WithOpacity(0.08), 1);
    card.shadows = AppShadows::Soft(p);
  }
  return ui::Container{.child = child, .height = height, .padding = padding, .decoration = card};
}

WidgetRef InfoTile::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const ui::DecorationRef box =
      p.tactile ? Surface(*p.tactile, 18) : ui::DecorationRef(FlatBox(p.surface, p.line, 18));
  return ui::Container{
      .child =
          ui::Column{
              .children = {ui::Text{.text = Upper(label), .style = ControlText(11, 900, p.muted)},
                           ui::SizedBox{.height = 5},
                           ui::Text{.text = value, .style = ControlText(15, 900, p.ink)}},
              .main_axis_alignment = ui::MainAxisAlignment::kCenter,
              .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
              .main_axis_size = ui::MainAxisSize::kMax},
      .constraints = ui::BoxConstraints{0, ui::kInfinity, 66, ui::kInfinity},
      .padding = ui::EdgeInsets::All(12),
      .decoration = box};
}

WidgetRef IconTile(WidgetRef icon, double extent, ui::DecorationRef decoration) {
  return ui::Container{.child = std::move(icon),
                       .width = extent,
                       .height = extent,
                       .alignment = Alignment::Center(),
                       .decoration = std::move(decoration)};
}

WidgetRef SoftIcon::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const ui::DecorationRef box =
      p.tactile ? Surface(*p.tactile, 16) : ui::DecorationRef(FlatBox(p.chip, p.line, 16));
  return IconTile(ui::Icon{.icon = icon, .size = 19, .color = p.ink}, 42, box);
}

WidgetRef LumitroveHeader::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  return ui::SizedBox{
      .height = 54,
      .child = ui::Row{
          .children = {ui::Expanded{.child = ui::Text{.text = title,
                                                      .style = ControlText(24.5, 900, p.ink),
                                                      .max_lines = 1,
                                                      .overflow = ui::TextOverflow::kEllipsis,
                                                      .soft_wrap = false}},
                       settings_button}}};
}

WidgetRef SettingsIconButton::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const ui::DecorationRef box = p.tactile
                                    ? Surface(*p.tactile, 16)
                                    : ui::DecorationRef(FlatBox(p.surface_raised, p.line, 16));
  return ui::Tooltip{
      .message = "Настройки",
      .child = ui::Container{
          .child = ui::InkWell{.child = ui::Center{.child = ui::Icon{.icon = ui::icons::kSettings,
                                                                     .size = 20,
                                                                     .color = p.ink}},
                               .on_tap = on_tap,
                               .border_radius = BorderRadius::Circular(16)},
          .width = 40,
          .height = 40,
          .decoration = box}};
}

WidgetRef PageBackButton::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  ui::BuildContext* here = &context;
  return ui::Tooltip{
      .message = kPageBackLabel,
      .child = ui::Container{
          .child = ui::InkWell{.child = ui::Center{.child = ui::Icon{.icon = ui::icons::kArrowBack,
                                                                     .size = 21,
                                                                     .color = p.ink}},
                               .on_tap = [here] { ui::Navigator::Of(*here).MaybePop(); },
                               .border_radius = BorderRadius::Circular(16)},
          .width = 40,
          .height = 40,
          .decoration = FlatBox(p.surface_raised, p.line, 16)}};
}

WidgetRef SettingsHeader::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  return ui::SizedBox{
      .height = 54,
      .child = ui::Row{
          .children = {PageBackButton{.key = back_key}, ui::SizedBox{.width = 12},
                       ui::Expanded{.child = ui::Text{.text = "Настройки",
                                                      .style = ControlText(24.5, 900, p.ink),
                                                      .max_lines = 1,
                                                      .overflow = ui::TextOverflow::kEllipsis,
                                                      .soft_wrap = false}},
                       SoftIcon{.icon = ui::icons::kSettings}}}};
}

WidgetRef StartupScreen::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  return CyberBackground{
      .child =
          ui::Center{.child = ui::SizedBox{.width = 30,
                                           .height = 30,
                                           .child = ui::CircularProgressIndicator{
                                               .size = 30, .stroke_width = 3, .color = p.accent}}}};
}

bool SectionHeader::Stacks(bool has_trailing, double width, double text_scale) {
  return has_trailing && (width < 300 || 17 * text_scale > 22);
}

WidgetRef SectionHeader::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const double scale = ui::MediaQuery::Of(context).text_scale;
  const std::string text = title;
  const WidgetRef buttons = trailing;
  const ui::TextStyle style = ControlText(17, 900, p.ink);
  return ui::LayoutBuilder{
      .builder = [text, buttons, style, scale](ui::BuildContext&,
                                               const ui::BoxConstraints& constraints) -> WidgetRef {
        const WidgetRef heading = ui::Text{.text = text, .style = style};
        if (Stacks(static_cast<bool>(buttons), constraints.max_width, scale)) {
          return ui::Column{
              .children = {heading, ui::SizedBox{.height = 6},
                           ui::Align{.alignment = Alignment::CenterRight(), .child = buttons}},
              .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
              .main_axis_size = ui::MainAxisSize::kMin};
        }
        std::vector<WidgetRef> row = {ui::Expanded{.child = heading}};
        if (buttons) {
          row.push_back(ui::SizedBox{.width = 6});
          row.push_back(buttons);
        }
        return ui::Row{.children = row};
      }};
}

WidgetRef RecommendedBadge::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  BoxDecoration badge;
  badge.color = p.accent_soft;
  badge.border_radius = BorderRadius::Circular(8);
  return ui::Container{.child = ui::Text{.text = "лучше", .style = ControlText(9, 900, p.accent)},
                       .height = 18,
                       .padding = ui::EdgeInsets::Symmetric(6, 0),
                       .alignment = Alignment::Center(),
                       .decoration = badge};
}

WidgetRef UserAvatar::Build(ui::BuildContext&) const {
  BoxDecoration box;
  box.color = Color(0xFFFFFDF8);
  box.border_radius = BorderRadius::Circular(20);
  return ui::Container{
      .child = ui::Text{.text = initials, .style = ControlText(20, 900, Color(0xFF121417))},
      .width = 54,
      .height = 54,
      .alignment = Alignment::Center(),
      .decoration = box};
}

WidgetRef ThemeSwatch::Build(ui::BuildContext&) const {
  const std::array<Color, 2> mark = AccentSpecOf(theme).MarkGradient();
  BoxDecoration swatch;
  swatch.shape = ui::BoxShape::kCircle;
  swatch.gradient =
      ui::Gradient::Linear(Alignment::TopLeft(), Alignment::BottomRight(), {mark[0], mark[1]});
  swatch.border = ui::Border::All(kWhite.WithOpacity(0.45), 1);
  return ui::Container{.width = 22, .height = 22, .decoration = swatch};
}

WidgetRef CountryFlagBadge::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const CountryFlagBadgeGeometry g = CountryFlagBadgeGeometry::ForSize(size);
  return ui::Container{
      .child =
          ui::ClipRRect{
              .border_radius = BorderRadius::Circular(g.flag_radius),
              .child =
                  ui::CustomPaint{
                      .painter = Painter(std::make_shared<const CountryFlagPainter>(country_code)),
                      .child = ui::SizedBox{.width = ui::kInfinity, .height = ui::kInfinity}}},
      .width = g.box.width,
      .height = g.box.height,
      .padding = ui::EdgeInsets::All(g.margin),
      .decoration = FlatBox(p.chip, p.line, g.radius)};
}

ui::BoxDecoration FlatBox(ui::Color fill, ui::Color border, double radius) {
  ui::BoxDecoration d;
  d.color = fill;
  d.border = ui::Border::All(border, 1);
  d.border_radius = ui::BorderRadius::Circular(radius);
  return d;
}

ui::Color PopupFill(const AppPalette& p) {
  return p.surface_raised.Over(p.surface.Over(p.background.Over(ui::Color(0xFF000000))));
}

ui::BoxDecoration PopupBox(const AppPalette& p, double radius) {
  ui::BoxDecoration d = FlatBox(PopupFill(p), p.line, radius);
  d.shadows = {ui::BoxShadow{ui::Color(0x73000000), {0, 12}, 30, 0},
               ui::BoxShadow{ui::Color(0x40000000), {0, 2}, 6, 0}};
  return d;
}

ui::DecorationRef PopupMaterial(const AppPalette& p, double radius) {
  if (!p.tactile) return {};
  return Surface(*p.tactile, radius, CrystalSurfaceRole::kPanel);
}

}  // namespace lumitrove::app
