// What every drawn state is checked for before its picture is written: text in glyphs the
// bundled fonts have, and every image of the design system loaded.
#include <string>
#include <vector>

#include "app/design/design_images.h"
#include "app/design/testing/glyph_count.h"
#include "ui/toolkit/testing/screen_registry.h"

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

[[maybe_unused]] const bool kStateChecksRegistered =
    ui::testing::ScreenRegistry::Instance().AddCheck(EveryGlyphDrawn) &&
    ui::testing::ScreenRegistry::Instance().AddCheck(EveryImageLoaded);

}  // namespace
}  // namespace lumitrove::app
