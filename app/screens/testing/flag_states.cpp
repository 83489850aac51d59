// Every country flag the badges draw, at the two sizes the location rows and the large location
// card use, each with its code, on a card of the theme, under screens/other/<theme>/flags.
#include <iterator>
#include <string>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "app/screens/testing/state_assets.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;

// The codes the painter draws, and one it does not know (drawn as the neutral tricolour).
constexpr const char* kCodes[] = {"RU", "KZ", "NL", "FI", "CZ", "US", "DE", "SE", "NO",
                                  "DK", "BG", "EE", "PL", "UA", "AT", "ES", "FR", "IT",
                                  "BE", "RO", "IE", "LT", "LV", "CH", "JP", "GB", "XX"};
constexpr int kColumns = 3;

struct FlagCell {
  std::string code;
  WidgetRef Build(ui::BuildContext& context) const {
    const AppPalette p = PaletteOf(context);
    return ui::Row{
        .children = {CountryFlagBadge{.country_code = code, .size = 36}, ui::SizedBox{.width = 8},
                     CountryFlagBadge{.country_code = code, .size = 26}, ui::SizedBox{.width = 8},
                     ui::Text{.text = code, .style = ControlText(14, 800, p.ink)}}};
  }
};

WidgetRef FlagGrid() {
  std::vector<WidgetRef> rows;
  std::vector<WidgetRef> row;
  for (const char* code : kCodes) {
    row.push_back(ui::Expanded{.child = FlagCell{.code = code}});
    if (row.size() == kColumns) {
      rows.push_back(ui::Row{.children = row});
      row.clear();
    }
  }
  return CyberBackground{
      .child = ui::Padding{
          .padding = ui::EdgeInsets::All(24),
          .child = ui::Column{
              .children = {GlassCard{.child = ui::Column{.children = rows,
                                                         .main_axis_size = ui::MainAxisSize::kMin,
                                                         .spacing = 14},
                                     .padding = ui::EdgeInsets::All(16)}},
              .main_axis_size = ui::MainAxisSize::kMin}}};
}

bool RegisterFlagStates() {
  static_assert(std::size(kCodes) % kColumns == 0, "the grid's rows are full");
  for (AppAccentTheme theme : AllAccentThemes()) {
    AddThemedState("other", theme,
                   {.name = "flags",
                    .build = [theme] { return ThemedPage(theme, FlagGrid()); },
                    .size = kPageWindow});
  }
  return true;
}

[[maybe_unused]] const bool kFlagStatesRegistered = RegisterFlagStates();

}  // namespace
}  // namespace lumitrove::app
