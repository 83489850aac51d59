#pragma once

// The update state on screen: a floating banner over every screen that announces a found update
// with its one action and the postponement, and the profile tab's card with the installed version
// and a manual check. Both rebuild whenever the update controller changes.

#include <functional>
#include <optional>
#include <string>

#include "app/screens/update/app_update_controller.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kCompactUpdateCardKey[] = "compact-update-card";
inline constexpr char kUpdateDismissKey[] = "update-dismiss";
inline constexpr char kUpdateActionKey[] = "update-action";
inline constexpr char kProfileUpdateCheckKey[] = "profile-update-check";

// How much room the banner takes at the bottom of the window while it is shown, so that the
// screens below can keep their last rows and the snack bars clear of it.
struct AppUpdateOverlayScope {
  double bottom_padding = 0;
  ui::WidgetRef child{};
  ui::Key key{};
  bool UpdateShouldNotify(const AppUpdateOverlayScope& old) const {
    return old.bottom_padding != bottom_padding;
  }
  // The nearest scope's padding (its dependants rebuild when it changes), 0 without one.
  static double PaddingOf(ui::BuildContext& context);
};

// What the banner shows for the controller's state; nothing while no update is to be offered.
struct UpdateCardContent {
  std::string title;
  std::string subtitle;
  // The button's label and icon; without one the action is the text `status`.
  std::optional<std::string> action_label;
  std::optional<ui::IconData> action_icon;
  std::string status;
  bool dismissible = false;
  bool downloading = false;
  double progress = 0;
  bool operator==(const UpdateCardContent&) const = default;
};
std::optional<UpdateCardContent> UpdateCardContentOf(const AppUpdateController& controller);

// Whether the banner is shown: an update to offer and no on-screen keyboard at the bottom.
bool AppUpdateBannerVisible(const AppUpdateController& controller, ui::BuildContext& context);

// The application's content with the banner floating over its bottom.
struct GlobalAppUpdateHost {
  AppUpdateController* controller = nullptr;
  ui::WidgetRef child{};
  // The height of a bar the content keeps at its bottom (the shell's navigation), and how far
  // above the window's bottom that bar stands.
  double bottom_inset = 0;
  double bottom_lift = 7;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct AppUpdateBanner {
  AppUpdateController* controller = nullptr;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct ProfileUpdateCard {
  AppUpdateController* controller = nullptr;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
