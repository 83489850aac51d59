#include "app/screens/shell/shell_screen.h"

#include <memory>

#include "app/core/config_file_picker.h"
#include "app/design/app_theme_scope.h"
#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/shell/profile_screen.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/overlay.h"

namespace lumitrove::app {

void LumitroveShellState::SelectTab(int index) {
  if (index != 0 && index != 1) return;
  SetState([&] { tabIndex_ = index; });
}

void LumitroveShellState::openImporter() {
  const LumitroveShell& w = widget();
  ImportProfileScreen page{.picker = ConfigFilePicker(*w.messenger),
                           .onImportResult = w.onImportResult,
                           .progressMessage = w.progressMessage,
                           .isSubscriptionBusy = w.isSubscriptionBusy,
                           .closeOnFinish = true};
  ui::Navigator::Of(context()).Push(
      std::make_shared<ui::PageRoute>([page](ui::BuildContext&) -> ui::WidgetRef { return page; }));
}

ui::WidgetRef LumitroveShellState::Build(ui::BuildContext& context) {
  const LumitroveShell& w = widget();
  const AppPalette p = PaletteOf(context);
  const BottomNavPlacement bar = BottomNavPlacementFor(p.tactile);
  const ui::WidgetRef profile = ProfileScreen{.session = w.session,
                                              .accentTheme = w.accentTheme,
                                              .onAccentThemeChanged = w.onAccentThemeChanged,
                                              .onAddConfiguration = [this] { openImporter(); },
                                              .updateController = w.updateController,
                                              .messenger = w.messenger,
                                              .key = kShellProfileTabKey};
  const ui::WidgetRef home =
      w.home ? ui::WidgetRef(ui::SizedBox{.child = w.home, .key = kShellHomeTabKey})
             : ui::WidgetRef(ui::SizedBox{.key = kShellHomeTabKey});
  const ui::WidgetRef body = ui::Stack{
      .children = {ui::Positioned::Fill(ui::IndexedStack{.children = {home, profile},
                                                         .index = static_cast<size_t>(tabIndex_),
                                                         .fit = ui::StackFit::kExpand}),
                   // Rows would show through a flat theme's bar, which has no surface, and
                   // below a material's, which floats above the window's bottom.
                   ui::Positioned::Fill(BottomBarBacking{.height = bar.top()}),
                   ui::Positioned{.child = BottomNav{{.currentIndex = tabIndex_,
                                                      .onSelect = [this](int i) { SelectTab(i); }}},
                                  .left = 18,
                                  .right = 18,
                                  .bottom = bar.lift}},
      .fit = ui::StackFit::kExpand};
  // A back request on the profile tab goes to the home tab; on the home tab it leaves.
  return ui::PopScope{.child = CyberBackground{.child = body},
                      .can_pop = tabIndex_ == 0,
                      .on_pop_invoked = [this](bool did_pop) {
                        if (!did_pop && tabIndex_ == 1) SelectTab(0);
                      }};
}

}  // namespace lumitrove::app
