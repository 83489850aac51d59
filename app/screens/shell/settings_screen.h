#pragma once

// The settings page of the profile tab: the accent theme and the way to the site exceptions.

#include <functional>

#include "app/design/accent_theme.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kSettingsBackKey[] = "settings-back";

class ProfileSettingsScreenState;

struct ProfileSettingsScreen {
  AppAccentTheme accent_theme = kDefaultAccentTheme;
  // The application applies and stores the theme.
  std::function<void(AppAccentTheme)> on_accent_theme_changed{};
  // The native side of the site exceptions.
  ui::BinaryMessenger* messenger = nullptr;
  ui::Key key{};
  using StateType = ProfileSettingsScreenState;
};

class ProfileSettingsScreenState final : public ui::State<ProfileSettingsScreen> {
 public:
  // The choice is taken from the configuration once, when the page opens; from then on only
  // the user changes it.
  void InitState() override { accent_theme_ = widget().accent_theme; }
  ui::WidgetRef Build(ui::BuildContext& context) override;

  AppAccentTheme ShownTheme() const { return accent_theme_; }

 private:
  void SetAccentTheme(AppAccentTheme theme);

  AppAccentTheme accent_theme_ = kDefaultAccentTheme;
};

}  // namespace lumitrove::app
