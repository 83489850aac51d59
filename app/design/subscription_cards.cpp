#include "app/design/subscription_cards.h"

#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/text_widget.h"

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

}  // namespace lumitrove::app
