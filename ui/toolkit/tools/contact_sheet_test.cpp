/*
 * Tests PlanSheets on path lists written out in the code, without touching the disk: the order of
 * sheets and cells, the empty cells of missing themes, and which paths are left out. Themes and
 * Names reduce sheets to lists of strings, so that one expectation checks both content and order.
 */
#include "ui/toolkit/tools/contact_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumitrove::ui::sheets {
namespace {

std::vector<std::string> Themes(const Sheet& sheet) {
  std::vector<std::string> themes;
  for (const SheetCell& cell : sheet.cells) themes.push_back(cell.theme);
  return themes;
}

std::vector<std::string> Names(const std::vector<Sheet>& sheets) {
  std::vector<std::string> names;
  for (const Sheet& sheet : sheets) names.push_back(sheet.side + '/' + sheet.state);
  return names;
}

TEST(ContactSheetTest, ThemesAndStatesFollowTheRenderersOrderThenTheirNames) {
  // toolkit/gallery has too few parts to be ranked, so ocean comes first and amber second. Beige
  // and crimson are not listed and follow by name.
  const std::vector<std::string> order = {"toolkit/gallery",      "home/ocean/ready",
                                          "home/ocean/connected", "home/amber/ready",
                                          "home/amber/connected", "other/ocean/settings"};
  const std::vector<std::string> pictures = {"home/amber/connected.png", "home/amber/ready.png",
                                             "home/ocean/connected.png", "home/ocean/ready.png",
                                             "home/crimson/ready.png",   "home/beige/ready.png",
                                             "home/ocean/aaa-new.png",   "home/amber/aaa-new.png"};
  const std::vector<Sheet> sheets = PlanSheets(pictures, order);
  // By name aaa-new would lead; it comes last because the order does not list it.
  EXPECT_EQ(Names(sheets),
            (std::vector<std::string>{"home/ready", "home/connected", "home/aaa-new"}));
  for (const Sheet& sheet : sheets) {
    EXPECT_EQ(Themes(sheet), (std::vector<std::string>{"ocean", "amber", "beige", "crimson"}))
        << sheet.state;
  }
  ASSERT_FALSE(sheets.empty());
  EXPECT_EQ(sheets[0].cells[1].picture, "home/amber/ready.png");
}

TEST(ContactSheetTest, ThemeLackingAStateLeavesItsCellEmptyAndIsNamed) {
  const std::vector<Sheet> sheets =
      PlanSheets({"other/ocean/settings.png", "other/amber/settings.png",
                  "other/ocean/update-none.png", "home/amber/ready.png"},
                 {});
  // An assertion, since the lines below index three sheets. With an empty order everything sorts
  // by name.
  ASSERT_EQ(Names(sheets),
            (std::vector<std::string>{"home/ready", "other/settings", "other/update-none"}));
  // A side's themes are its own: home has only amber, so nothing is missing there.
  EXPECT_TRUE(sheets[0].MissingThemes().empty());
  EXPECT_TRUE(sheets[1].MissingThemes().empty());
  // The settings picture makes amber a theme of this side, so its lack of update-none shows.
  EXPECT_EQ(sheets[2].MissingThemes(), std::vector<std::string>{"amber"});
  EXPECT_EQ(Themes(sheets[2]), (std::vector<std::string>{"amber", "ocean"}));
  EXPECT_EQ(sheets[2].cells[0].picture, "");
}

TEST(ContactSheetTest, OnlyThemedStatePicturesMakeCells) {
  // Two of the eight paths remain: the companions and the layout report go by their endings,
  // toolkit/gallery.png and stray.png have too few parts, and the last has an empty theme.
  const std::vector<Sheet> sheets =
      PlanSheets({"home/ocean/ready.png", "home/ocean/ready.under.png",
                  "home/ocean/ready.marked.png", "home/ocean/ready.layout", "toolkit/gallery.png",
                  "home/ocean/lists/long.png", "stray.png", "home//empty-theme.png"},
                 {});
  EXPECT_EQ(Names(sheets), (std::vector<std::string>{"home/lists/long", "home/ready"}));
  for (const Sheet& sheet : sheets) {
    EXPECT_EQ(Themes(sheet), std::vector<std::string>{"ocean"}) << sheet.state;
  }
}

}  // namespace
}  // namespace lumitrove::ui::sheets
