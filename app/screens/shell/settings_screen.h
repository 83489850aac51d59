#pragma once

// The settings page of the profile tab: the accent theme and the way to the site exceptions.

#include <functional>

#include "app/design/accent_theme.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/framework.h"

namespace lumitrove::app {

inline constexpr char kSettingsBackKey[] = "settings-back";

class ProfileSettingsScreenState;

struct ProfileSettingsScreen {
  AppAccentTheme accentTheme = kDefaultAccentTheme;
  // The application applies and stores the theme.
  std::function<void(AppAccentTheme)> onAccentThemeChanged{};
  // The native side of the site exceptions.
  ui::BinaryMessenger* messenger = nullptr;
  ui::Key key{};
  using StateType = ProfileSettingsScreenState;
};

class ProfileSettingsScreenState final : public ui::State<ProfileSettingsScreen> {
 public:
  // The choice is taken from the configuration once, when the page opens; from then on only
  // the user changes it.
  void InitState() override { accentTheme_ = widget().accentTheme; }
  ui::WidgetRef Build(ui::BuildContext& context) override;

  AppAccentTheme ShownTheme() const { return accentTheme_; }

 private:
  void setAccentTheme(AppAccentTheme theme);

  AppAccentTheme accentTheme_ = kDefaultAccentTheme;
};

}  // namespace lumitrove::app
