#pragma once

#include <string>

#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/theme.h"

// The application's snack bars: a success or an error line with its icon, and the look the root
// gives every snack bar.
namespace lumitrove::app {

// The colour of an error notice: its icon and its border.
inline constexpr ui::Color kNotificationErrorColor{0xFFDF5A3F};

// A notice for `message`: a check mark in the theme's primary colour, or for an `error` an error
// circle and a border of its own. Shown for the messenger's default time and never kept.
ui::SnackBar AppNotificationSnackBar(const std::string& message, bool error);

// The snack-bar look of the root's theme: `background`, text in `text_color`, and a border of
// `accent` at 0.42.
ui::SnackBarTheme AppNotificationTheme(ui::Color accent, ui::Color background,
                                       ui::Color text_color);

}  // namespace lumitrove::app
