/*
 * Builds the shell's two tabs and pushes the import page over them. `tab_index_` is the one state
 * behind it: the page shown, the item marked in the navigation and the answer to a back request
 * are all derived from it in Build. A tap on the navigation or a back request goes through
 * SelectTab, whose SetState leads to the next Build.
 */
#include "app/screens/shell/shell_screen.h"

#include <memory>

#include "app/core/gateways/config_file_picker.h"
#include "app/design/app_theme_scope.h"
#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/shell/profile_screen.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"

namespace lumitrove::app {

void LumitroveShellState::SelectTab(int index) {
  // Only 0 (home) and 1 (profile) have a child in Build's IndexedStack, so another index is
  // dropped and the cast to size_t there never sees a negative.
  if (index != 0 && index != 1) return;
  SetState([&] { tab_index_ = index; });
}

void LumitroveShellState::OpenImporter() {
  const LumitroveShell& w = widget();
  // The route's builder captures this page by value, so an open importer keeps the callbacks it
  // was pushed with even if the shell is rebuilt with others. `messenger` is dereferenced here and
  // must be set by then.
  ImportProfileScreen page{.picker = ConfigFilePicker(*w.messenger),
                           .on_import_result = w.on_import_result,
                           .progress_message = w.progress_message,
                           .is_subscription_busy = w.is_subscription_busy,
                           .close_on_finish = true};
  ui::Navigator::Of(context()).Push(
      std::make_shared<ui::PageRoute>([page](ui::BuildContext&) -> ui::WidgetRef { return page; }));
}

ui::WidgetRef LumitroveShellState::Build(ui::BuildContext& context) {
  const LumitroveShell& w = widget();
  const AppPalette p = PaletteOf(context);
  const BottomNavPlacement bar = BottomNavPlacementFor(p.tactile);
  const ui::WidgetRef profile = ProfileScreen{.session = w.session,
                                              .accent_theme = w.accent_theme,
                                              .on_accent_theme_changed = w.on_accent_theme_changed,
                                              .on_add_configuration = [this] { OpenImporter(); },
                                              .update_controller = w.update_controller,
                                              .messenger = w.messenger,
                                              .key = kShellProfileTabKey};
  // Without a home the slot is still filled under the same key, so the profile stays at index 1.
  const ui::WidgetRef home =
      w.home ? ui::WidgetRef(ui::SizedBox{.child = w.home, .key = kShellHomeTabKey})
             : ui::WidgetRef(ui::SizedBox{.key = kShellHomeTabKey});
  const ui::WidgetRef body = ui::Stack{
      .children = {ui::Positioned::Fill(ui::IndexedStack{.children = {home, profile},
                                                         .index = static_cast<size_t>(tab_index_),
                                                         .fit = ui::StackFit::kExpand}),
                   // Rows would show through a flat theme's bar, which has no surface, and
                   // below a material's, which floats above the window's bottom.
                   ui::Positioned::Fill(BottomBarBacking{.height = bar.top()}),
                   ui::Positioned{.child = BottomNav{{.current_index = tab_index_,
                                                      .on_select = [this](int i) { SelectTab(i); },
                                                      .key = kShellNavigationKey}},
                                  .left = 18,
                                  .right = 18,
                                  .bottom = bar.lift}},
      .fit = ui::StackFit::kExpand};
  // Snack bars stand above the navigation, not over it.
  const ui::WidgetRef roomed = ui::SnackBarRoom{.bottom = bar.top(), .child = body};
  // A back request on the profile tab goes to the home tab; on the home tab it leaves.
  return ui::PopScope{.child = CyberBackground{.child = roomed},
                      .can_pop = tab_index_ == 0,
                      .on_pop_invoked = [this](bool did_pop) {
                        // On the profile tab `can_pop` is false, so the request arrives with
                        // `did_pop` false and 1 becomes 0. The rebuild then sets `can_pop` to
                        // true, and a second request leaves.
                        if (!did_pop && tab_index_ == 1) SelectTab(0);
                      }};
}

}  // namespace lumitrove::app
