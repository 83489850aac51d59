/*
 * Pumps small widget trees through a WidgetTester and checks which keys and texts LayoutReport
 * lists for them. Visibility cases are table-driven: each ShownCase builds a tree and names the
 * lines that must and must not appear, and one parameterized test runs them. A separate test
 * drives a navigator through push and pop, because its outcome depends on when in the transition
 * the report is taken. Both search the report through Reports and ignore the coordinates.
 */
#include "ui/toolkit/layout_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ui/toolkit/app.h"
#include "ui/toolkit/effects.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/text_widget.h"

namespace lumitrove::ui {
namespace {

using testing::WidgetTester;

// A tap target with a label, as the window's buttons are.
WidgetRef Button(const char* key, const char* label) {
  return GestureDetector{
      .child =
          Container{
              .child = Text{.text = label}, .width = 100, .height = 40, .color = Color(0xFF0000FF)},
      .on_tap = [] {},
      .key = key};
}

// Settles first, so running transitions have ended before the report is taken. To look at a frame
// in the middle of a transition, call LayoutReport directly.
std::string Report(WidgetTester& tester) {
  tester.PumpAndSettle();
  return LayoutReport(*tester.host().root_element());
}

// The tab after the value makes the match end where the value ends: looking for "page" does not
// find a line whose value is "page two". The report escapes tabs, line breaks and backslashes, so
// a value containing them would have to be passed in escaped form.
bool Reports(const std::string& report, const std::string& kind, const std::string& value) {
  return report.find(kind + "\t" + value + "\t") != std::string::npos;
}

// The tree is a function rather than a widget, so it is built when the test runs and not while the
// cases are being registered. The pairs are kind and value, as Reports takes them.
struct ShownCase {
  const char* name;
  std::function<WidgetRef()> tree;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::pair<std::string, std::string>> not_shown;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const ShownCase& c) { return os << c.name; }

class LayoutReportShownTest : public ::testing::TestWithParam<ShownCase> {};

// A driver outside the window clicks whatever the report lists, so it lists only what a person
// sees and can tap.
TEST_P(LayoutReportShownTest, ListsOnlyWhatCanBeSeenAndTapped) {
  WidgetTester tester({400, 300});
  tester.PumpWidget(GetParam().tree());
  const std::string report = Report(tester);
  for (const auto& [kind, value] : GetParam().shown)
    EXPECT_TRUE(Reports(report, kind, value)) << kind << " " << value << " in\n" << report;
  for (const auto& [kind, value] : GetParam().not_shown)
    EXPECT_FALSE(Reports(report, kind, value)) << kind << " " << value << " in\n" << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutReportShownTest,
    ::testing::Values(
        ShownCase{"the other tab of an indexed stack",
                  [] {
                    // With index 1 the walk enters just the second child, so the first button
                    // loses its text line as well as its key line.
                    return IndexedStack{.children = {Button("home-tab", "Главная"),
                                                     Button("profile-tab", "Профиль")},
                                        .index = 1};
                  },
                  {{"key", "profile-tab"}, {"text", "Профиль"}},
                  {{"key", "home-tab"}, {"text", "Главная"}}},
        ShownCase{"an offstage subtree",
                  [] {
                    // `offstage` is left at its default here, so the case also relies on that
                    // default hiding the child.
                    return Column{.children = {Offstage{.child = Button("kept", "kept")},
                                               Button("shown", "shown")}};
                  },
                  {{"key", "shown"}},
                  {{"key", "kept"}, {"text", "kept"}}},
        // The label of a covered button is still seen through a layer that lets taps pass.
        ShownCase{"a button under a layer that takes the taps",
                  [] {
                    return Stack{.children = {Button("under", "under"),
                                              Positioned::Fill(GestureDetector{
                                                  .child = Container{.color = Color(0x80000000)},
                                                  .on_tap = [] {}})}};
                  },
                  {{"text", "under"}},
                  {{"key", "under"}}},
        ShownCase{"a button under a layer that lets taps through",
                  [] {
                    // The layer is the same size and colour as in the case before; the hit test
                    // passing through it is what brings the key back.
                    return Stack{
                        .children = {Button("under", "under"),
                                     Positioned::Fill(IgnorePointer{
                                         .child = Container{.color = Color(0x80000000)}})}};
                  },
                  {{"key", "under"}, {"text", "under"}},
                  {}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique within the suite. "an offstage subtree" becomes "an_offstage_subtree".
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The settings button of a tab under a page is listed again only once the page has gone, not
// while it is still on its way out over it.
TEST(LayoutReportTest, APageHidesWhatLiesUnderItUntilItHasGone) {
  WidgetTester tester({400, 300});
  NavigatorState* navigator = nullptr;
  tester.PumpWidget(App{.home = [&](BuildContext& c) -> WidgetRef {
    // Captured while the home page builds, so it is set once PumpWidget has returned.
    navigator = c.FindAncestorState<NavigatorState>();
    return Align{.alignment = Alignment::TopLeft(), .child = Button("settings", "Настройки")};
  }});
  ASSERT_NE(navigator, nullptr);
  EXPECT_TRUE(Reports(Report(tester), "key", "settings"));

  // The page has an opaque background and its own tap handler, so it both hides the button and
  // takes the taps.
  navigator->Push(std::make_shared<PageRoute>([](BuildContext&) -> WidgetRef {
    return GestureDetector{
        .child = Container{.child = Text{.text = "page"}, .color = Color(0xFFFFFFFF)},
        .on_tap = [] {}};
  }));
  std::string report = Report(tester);
  EXPECT_TRUE(Reports(report, "text", "page"));
  EXPECT_FALSE(Reports(report, "key", "settings")) << report;
  EXPECT_FALSE(Reports(report, "text", "Настройки")) << report;

  navigator->Pop();
  // One short frame instead of settling: the exit transition has begun but is still running, which
  // is the state checked next.
  tester.Pump(std::chrono::milliseconds(16));
  report = LayoutReport(*tester.host().root_element());
  // On its way out the page still lies over the button and takes its taps.
  ASSERT_TRUE(Reports(report, "text", "page")) << report;
  // The tab is shown again as soon as the page starts to leave, so its text is back, while the key
  // still waits for a tap to get through.
  EXPECT_TRUE(Reports(report, "text", "Настройки")) << report;
  EXPECT_FALSE(Reports(report, "key", "settings")) << report;
  report = Report(tester);
  EXPECT_FALSE(Reports(report, "text", "page"));
  EXPECT_TRUE(Reports(report, "key", "settings")) << report;
}

}  // namespace
}  // namespace lumitrove::ui
