// What every drawn state is checked for before its picture is written: text in glyphs the
// bundled fonts have, every image of the design system loaded, no snack bar over the shell's
// navigation, no route text over the route card's globe, and a group card's menu inside the card.
#include <string>
#include <vector>

#include "app/design/design_images.h"
#include "app/design/testing/glyph_count.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/shell/shell_screen.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"

namespace lumitrove::app {
namespace {

base::Status EveryGlyphDrawn(ui::testing::WidgetTester& tester) {
  const int unknown = testing::UnknownGlyphs(tester);
  if (unknown == 0) return base::Ok();
  return base::Error(std::to_string(unknown) + " glyphs drawn as unknown-glyph boxes");
}

base::Status EveryImageLoaded(ui::testing::WidgetTester&) {
  const std::vector<std::string> missing = MissingDesignImages();
  if (missing.empty()) return base::Ok();
  // Each state answers for its own images only.
  ClearMissingDesignImages();
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return base::Error("images that did not load: " + names);
}

// Whether the window paints `element` (it is not in a page under an opaque page).
bool Painted(const ui::Element& element) {
  for (const ui::RenderObject* r = element.render_object(); r; r = r->parent()) {
    const auto* offstage = dynamic_cast<const ui::RenderOffstage*>(r);
    if (offstage && offstage->offstage) return false;
  }
  return true;
}

base::Status SnackBarsClearOfNavigation(ui::testing::WidgetTester& tester) {
  for (ui::Element* nav : tester.FindAll(ui::testing::ByKey(kShellNavigationKey))) {
    if (!Painted(*nav)) continue;
    const ui::Rect bar = nav->render_object()->GlobalRect();
    for (ui::Element* snack : tester.FindAll(ui::testing::ByKey(ui::kSnackBarKey))) {
      if (!snack->render_object()->GlobalRect().Intersect(bar).IsEmpty()) {
        return base::Error("a snack bar is drawn over the navigation bar");
      }
    }
  }
  return base::Ok();
}

base::Status RouteTextsClearOfTheGlobe(ui::testing::WidgetTester& tester) {
  using ui::testing::ByKey;
  for (ui::Element* globe : tester.FindAll(ByKey(kRouteGlobeKey))) {
    if (!Painted(*globe)) continue;
    const ui::Rect box = globe->render_object()->GlobalRect();
    const ui::Rect drawn{box.left + box.width() * kRouteGlobeDrawnFrom, box.top, box.right,
                         box.top + box.height() * kRouteGlobeDrawnTo};
    for (ui::Element* text : tester.FindAll(
             ui::testing::Descendant(ByKey(kRouteModeCardKey), ui::testing::ByType<ui::Text>()))) {
      if (!text->render_object()->GlobalRect().Intersect(drawn).IsEmpty()) {
        return base::Error("«" + text->widget().As<ui::Text>()->text +
                           "» runs into the route card's globe");
      }
    }
  }
  return base::Ok();
}

// A menu opened from a group card's button opens under it and ends at the card's edges.
base::Status GroupMenusInsideTheirCards(ui::testing::WidgetTester& tester) {
  const ui::testing::Finder cards{
      [](const ui::Element& e) {
        return e.widget()->key().value().starts_with(kGroupCardKeyPrefix);
      },
      "group cards"};
  for (ui::Element* menu : tester.FindAll(ui::testing::ByKey(ui::kPopupMenuKey))) {
    const ui::Rect m = menu->render_object()->GlobalRect();
    for (ui::Element* card : tester.FindAll(cards)) {
      const ui::Rect c = card->render_object()->GlobalRect();
      const bool opened_here = c.Contains({m.center().dx, m.top});
      if (opened_here && (m.left < c.left || m.right > c.right)) {
        return base::Error("a group card's menu sticks out past the card's edge");
      }
    }
  }
  return base::Ok();
}

[[maybe_unused]] const bool kStateChecksRegistered =
    ui::testing::ScreenRegistry::Instance().AddCheck(EveryGlyphDrawn) &&
    ui::testing::ScreenRegistry::Instance().AddCheck(EveryImageLoaded) &&
    ui::testing::ScreenRegistry::Instance().AddCheck(SnackBarsClearOfNavigation) &&
    ui::testing::ScreenRegistry::Instance().AddCheck(RouteTextsClearOfTheGlobe) &&
    ui::testing::ScreenRegistry::Instance().AddCheck(GroupMenusInsideTheirCards);

}  // namespace
}  // namespace lumitrove::app
