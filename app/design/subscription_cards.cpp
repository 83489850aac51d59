#include "app/design/subscription_cards.h"

#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "ui/toolkit/effects.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/progress.h"
#include "ui/toolkit/text_widget.h"
#include "ui/toolkit/theme.h"

namespace lumitrove::app {

ui::WidgetRef SubscriptionExpiryCard::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const SubscriptionExpiryPresentation& s = presentation;
  std::vector<ui::WidgetRef> lines = {
      ui::Text{.text = "СРОК ПОДПИСКИ", .style = ControlText(11, 900, p.muted)},
      ui::SizedBox{.height = 5},
      ui::Text{.text = s.dateLabel, .style = ControlText(15, 900, p.ink)},
  };
  if (s.dateLabel != kNoExpiryLabel) {
    lines.push_back(ui::SizedBox{.height = 3});
    lines.push_back(
        ui::Text{.text = "По времени устройства", .style = ControlText(11, 400, p.muted)});
  }
  if (s.detail) {
    lines.push_back(ui::SizedBox{.height = 8});
    lines.push_back(
        ui::Text{.text = *s.detail, .style = ControlText(12, 700, s.expired ? p.muted : p.accent)});
  }
  return GlassCard{.child = ui::Column{.children = std::move(lines),
                                       .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                                       .main_axis_size = ui::MainAxisSize::kMin},
                   .padding = ui::EdgeInsets::All(12),
                   .role = CrystalSurfaceRole::panel};
}

ui::WidgetRef SubscriptionPreparationNotice::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  ui::TextStyle text = ui::Theme::Of(context).text_theme.body_small;
  text.color = p.ink;
  ui::BoxDecoration box;
  box.color = p.surface;
  box.border = ui::Border::All(p.line, 1);
  box.border_radius = ui::BorderRadius::Circular(14);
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

}  // namespace lumitrove::app
