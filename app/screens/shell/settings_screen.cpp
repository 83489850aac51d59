/*
 * Builds the settings page and keeps the accent theme it shows. A choice in the panel goes through
 * SetAccentTheme(), which updates the page's own copy and then reports the theme outward.
 */
#include "app/screens/shell/settings_screen.h"

#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/screens/site_routing/site_routing_screen.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::app {

void ProfileSettingsScreenState::SetAccentTheme(AppAccentTheme theme) {
  // The panel is built from the page's own copy, not from the widget's value, so without
  // SetState() it would keep showing the old choice. The callback is optional; without one the
  // choice stays on this page.
  SetState([&] { accent_theme_ = theme; });
  if (widget().on_accent_theme_changed) widget().on_accent_theme_changed(theme);
}

ui::WidgetRef ProfileSettingsScreenState::Build(ui::BuildContext& context) {
  const ui::MediaData& media = ui::MediaQuery::Of(context);
  return CyberBackground{
      .child = ui::ListView{
          .children = {SettingsHeader{.back_key = kSettingsBackKey}, ui::SizedBox{.height = 14},
                       SectionHeader{.title = "Оформление"}, ui::SizedBox{.height = 10},
                       AccentThemePanel{
                           .theme = accent_theme_,
                           .on_select = [this](AppAccentTheme t) { SetAccentTheme(t); }},
                       ui::SizedBox{.height = 22}, SectionHeader{.title = "Подключение"},
                       ui::SizedBox{.height = 10},
                       SiteRoutingSettingsEntry{.messenger = widget().messenger}},
          .padding = {24, 8 + media.padding.top, 24, media.padding.bottom + 28}}};
}

}  // namespace lumitrove::app
