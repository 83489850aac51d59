#include "app/screens/shell/settings_screen.h"

#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/screens/site_routing/site_routing_screen.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/media.h"
#include "ui/toolkit/scroll.h"

namespace lumitrove::app {

void ProfileSettingsScreenState::setAccentTheme(AppAccentTheme theme) {
  SetState([&] { accentTheme_ = theme; });
  if (widget().onAccentThemeChanged) widget().onAccentThemeChanged(theme);
}

ui::WidgetRef ProfileSettingsScreenState::Build(ui::BuildContext& context) {
  const ui::MediaData& media = ui::MediaQuery::Of(context);
  return CyberBackground{
      .child = ui::ListView{
          .children = {SettingsHeader{.back_key = kSettingsBackKey}, ui::SizedBox{.height = 14},
                       SectionHeader{.title = "Оформление"}, ui::SizedBox{.height = 10},
                       AccentThemePanel{
                           .theme = accentTheme_,
                           .onSelect = [this](AppAccentTheme t) { setAccentTheme(t); }},
                       ui::SizedBox{.height = 22}, SectionHeader{.title = "Подключение"},
                       ui::SizedBox{.height = 10},
                       SiteRoutingSettingsEntry{.messenger = widget().messenger}},
          .padding = {24, 8 + media.padding.top, 24, media.padding.bottom + 28}}};
}

}  // namespace lumitrove::app
