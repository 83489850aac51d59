/*
 * Checks which fields a notice sets for itself and which it leaves empty, and that the theme
 * builder puts each colour and measure in its place. Both kinds of notice go through one loop,
 * with the expected differences held in a table.
 */
#include "app/design/app_notifications.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(AppNotificationsTest, ErrorAndSuccessDifferInShapeOnly) {
  struct Case {
    bool error;
    std::optional<double> radius;
    std::optional<ui::BorderSide> border;
  };
  // An empty optional here means the notice must not set the field at all. The error colour is
  // written out, so changing the shared constant fails this test.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt},
      {true, 15, ui::BorderSide{ui::Color(0xFFDF5A3F).WithOpacity(0.42), 1}},
  };
  for (const Case& c : cases) {
    const ui::SnackBar bar = AppNotificationSnackBar("Готово", c.error);
    EXPECT_EQ(bar.radius, c.radius) << c.error;
    EXPECT_EQ(bar.border, c.border) << c.error;
    ASSERT_TRUE(bar.padding.has_value());
    EXPECT_EQ(bar.padding->left, 12);
    EXPECT_EQ(bar.padding->top, 10);
    EXPECT_EQ(bar.duration, ui::SnackBar{}.duration) << "keeps the messenger's display time";
    EXPECT_FALSE(bar.background.has_value()) << "the theme's background";
  }
}

TEST(AppNotificationsTest, ThemeCarriesTheRootsColours) {
  // Three different colours, so that swapped arguments would show up below.
  const ui::SnackBarTheme theme =
      AppNotificationTheme(ui::Color(0xFF1FC7B4), ui::Color(0xFF151A22), ui::Color(0xFFF2F5F1));
  EXPECT_EQ(theme.background, ui::Color(0xFF151A22));
  EXPECT_EQ(theme.content_style.color, ui::Color(0xFFF2F5F1));
  EXPECT_EQ(theme.content_style.size, 12.5);
  EXPECT_EQ(theme.content_style.weight, 700);
  EXPECT_EQ(theme.content_style.family, "Roboto");
  EXPECT_EQ(theme.border, (ui::BorderSide{ui::Color(0xFF1FC7B4).WithOpacity(0.42), 1}));
  EXPECT_EQ(theme.radius, 15);
  EXPECT_EQ(theme.elevation, 12);
  EXPECT_EQ(theme.margin.left, 16);
  EXPECT_EQ(theme.margin.bottom, 12);
}

}  // namespace
}  // namespace lumitrove::app
