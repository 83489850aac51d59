/*
 * Pumps small widget trees in a WidgetTester and checks the plain text that LayoutReport writes
 * for them. One parameterized suite checks which key and text lines appear, another the style
 * words at the end of a text line, and single tests cover page transitions, glyph area and dialog
 * barriers. Most checks go through Report, which lets animations settle before it takes the
 * report. The helpers below it pick lines and style words out of the string by its tabs and
 * spaces, so a change to the line format has to be followed here.
 */
#include "ui/toolkit/semantics/layout_report.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"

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

// Settles the tree first, so the report shows the end of each transition. A test that needs a
// frame in the middle of an animation has to pump by itself and call LayoutReport directly.
std::string Report(WidgetTester& tester) {
  tester.PumpAndSettle();
  return LayoutReport(*tester.host().root_element());
}

// The tab after the value makes the match whole: looking for "page" does not find a line for
// "page2". The value is compared as it stands in the report, so one with a tab, line break or
// backslash would have to be given escaped.
bool Reports(const std::string& report, const std::string& kind, const std::string& value) {
  return report.find(kind + "\t" + value + "\t") != std::string::npos;
}

// The tree is a function rather than a widget, so that it is built inside the running test and not
// while the cases are being registered. Both lists hold pairs of a line's kind and its value.
struct ShownCase {
  const char* name;
  std::function<WidgetRef()> tree;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::pair<std::string, std::string>> not_shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where a failure
// shows the parameter, instead of the bytes of the struct.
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
  // The whole report goes into the message, since a line that should be absent says little without
  // its neighbours.
  for (const auto& [kind, value] : GetParam().not_shown)
    EXPECT_FALSE(Reports(report, kind, value)) << kind << " " << value << " in\n" << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutReportShownTest,
    ::testing::Values(
        ShownCase{"the other tab of an indexed stack",
                  [] {
                    // Children are counted from 0, so index 1 shows the profile button, and the
                    // walk never enters the home button's subtree: neither its key nor its text is
                    // written.
                    return IndexedStack{.children = {Button("home-tab", "Главная"),
                                                     Button("profile-tab", "Профиль")},
                                        .index = 1};
                  },
                  {{"key", "profile-tab"}, {"text", "Профиль"}},
                  {{"key", "home-tab"}, {"text", "Главная"}}},
        ShownCase{"an offstage subtree",
                  [] {
                    return Column{.children = {Offstage{.child = Button("kept", "kept")},
                                               Button("shown", "shown")}};
                  },
                  {{"key", "shown"}},
                  {{"key", "kept"}, {"text", "kept"}}},
        // The label of a covered button is still seen through a layer that lets taps pass.
        ShownCase{"a button under a layer that takes the taps",
                  [] {
                    // A later child of a Stack lies above an earlier one, so a tap at the button's
                    // middle ends at the filling detector. Only key lines depend on that hit test,
                    // which is why the text is still expected while the key is not.
                    return Stack{.children = {Button("under", "under"),
                                              Positioned::Fill(GestureDetector{
                                                  .child = Container{.color = Color(0x80000000)},
                                                  .on_tap = [] {}})}};
                  },
                  {{"text", "under"}},
                  {{"key", "under"}}},
        ShownCase{"a button under a layer that lets taps through",
                  [] {
                    // The same cover as above, but IgnorePointer keeps it out of the hit test. The
                    // button's own render object is among the entries again, and its key is
                    // listed.
                    return Stack{
                        .children = {Button("under", "under"),
                                     Positioned::Fill(IgnorePointer{
                                         .child = Container{.color = Color(0x80000000)}})}};
                  },
                  {{"key", "under"}, {"text", "under"}},
                  {}}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in a parameter's name, so "an
      // offstage subtree" becomes "an_offstage_subtree". Names must still differ after this
      // replacement, or the suite cannot be registered.
      std::string name = info.param.name;
      for (char& c : name) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold for bytes outside ASCII.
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
    // The builder runs while the tree is pumped, and its context lies below the navigator, so this
    // is where the test gets hold of the state it later pushes to and pops from.
    navigator = c.FindAncestorState<NavigatorState>();
    return Align{.alignment = Alignment::TopLeft(), .child = Button("settings", "Настройки")};
  }});
  ASSERT_NE(navigator, nullptr);
  EXPECT_TRUE(Reports(Report(tester), "key", "settings"));

  // The page is opaque and takes taps itself, so once it has settled it both hides the settings
  // button and stops taps from reaching it.
  navigator->Push(std::make_shared<PageRoute>([](BuildContext&) -> WidgetRef {
    return GestureDetector{
        .child = Container{.child = Text{.text = "page"}, .color = Color(0xFFFFFFFF)},
        .on_tap = [] {}};
  }));
  std::string report = Report(tester);
  EXPECT_TRUE(Reports(report, "text", "page"));
  EXPECT_FALSE(Reports(report, "key", "settings")) << report;
  // Text lines do not pass the hit test that key lines do. A missing label therefore shows that
  // the walk left out the covered page altogether, not just that the button is out of reach.
  EXPECT_FALSE(Reports(report, "text", "Настройки")) << report;

  navigator->Pop();
  // A single frame of 16 ms leaves the page in the middle of its exit. The next line calls
  // LayoutReport directly, because Report would settle the tree and skip the very state being
  // tested.
  tester.Pump(std::chrono::milliseconds(16));
  report = LayoutReport(*tester.host().root_element());
  // On its way out the page still lies over the button and takes its taps.
  ASSERT_TRUE(Reports(report, "text", "page")) << report;
  EXPECT_TRUE(Reports(report, "text", "Настройки")) << report;
  EXPECT_FALSE(Reports(report, "key", "settings")) << report;
  // Settling now runs the exit to its end, after which the page's text is gone and the button can
  // be tapped again.
  report = Report(tester);
  EXPECT_FALSE(Reports(report, "text", "page"));
  EXPECT_TRUE(Reports(report, "key", "settings")) << report;
}

// The style field of the text line of `value`.
std::optional<std::string> FullStyleOf(const std::string& report, const std::string& value) {
  // Starts with the kind and is compared only at the start of a line, so a value that merely
  // contains the same words does not match.
  const std::string prefix = "text\t" + value + "\t";
  for (size_t at = 0; at < report.size();) {
    // A last line without a line break gives npos here, which the minimum turns into the end of
    // the report.
    const size_t end = std::min(report.find('\n', at), report.size());
    if (report.compare(at, prefix.size(), prefix) == 0) {
      // The rectangle's four numbers are split by spaces, so the next tab after the value is the
      // one in front of the style. A tab beyond the line's end belongs to a later line and means
      // that this one has no style.
      const size_t style = report.find('\t', at + prefix.size());
      if (style == std::string::npos || style > end) return std::nullopt;
      return report.substr(style + 1, end - style - 1);
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The style without the ink area, which the fonts decide.
std::optional<std::string> StyleOf(const std::string& report, const std::string& value) {
  std::optional<std::string> style = FullStyleOf(report, value);
  if (!style) return style;
  // Cuts from the space before "ink=" up to the next space, so "opacity=1 ink=35.2 icon" becomes
  // "opacity=1 icon". When the ink is the last word, the second find gives npos and erase stops at
  // the end of the string.
  if (const size_t ink = style->find(" ink="); ink != std::string::npos)
    style->erase(ink, style->find(' ', ink + 1) - ink);
  return style;
}

// The ink area of the text line of `value`, or -1 without one.
double InkOf(const std::string& report, const std::string& value) {
  const std::optional<std::string> style = FullStyleOf(report, value);
  const size_t ink = style ? style->find(" ink=") : std::string::npos;
  // The 5 skips the length of " ink=", and std::stod stops at the space after the number, so words
  // that follow do no harm. The result is -1 for a missing line as well as for a line without ink.
  return ink == std::string::npos ? -1 : std::stod(style->substr(ink + 5));
}

// The style is the exact text expected after the rectangle, with the words in the order the report
// writes them and without the ink.
struct StyleCase {
  const char* name;
  std::function<WidgetRef()> tree;
  std::string value;
  std::string style;
};

std::ostream& operator<<(std::ostream& os, const StyleCase& c) { return os << c.name; }

class LayoutReportStyleTest : public ::testing::TestWithParam<StyleCase> {};

// The contrast check judges each text by the colour, size and state the report gives it.
TEST_P(LayoutReportStyleTest, GivesEachTextItsLook) {
  WidgetTester tester({400, 300});
  tester.PumpWidget(GetParam().tree());
  const std::string report = Report(tester);
  // Compares an optional with a string, so a text that is missing from the report fails here too
  // instead of being dereferenced.
  EXPECT_EQ(StyleOf(report, GetParam().value), GetParam().style) << report;
}

// Static, so the controller outlives each tree that holds a pointer to it. The tests share this
// one object and rely on none of them changing its text.
TextEditingController* Typed() {
  static TextEditingController typed("пример.рф");
  return &typed;
}

// g_unichar_to_utf8 writes at most six bytes and adds no terminator. The zeroed buffer of eight
// supplies it.
std::string Glyph(IconData icon) {
  char utf8[8] = {};
  g_unichar_to_utf8(static_cast<gunichar>(icon.codepoint), utf8);
  return utf8;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutReportStyleTest,
    ::testing::Values(
        // The first run with text gives the colour; the size is what is drawn, scaled.
        StyleCase{
            "a rich text scaled",
            [] {
              // The outer span has no text of its own, so the first child decides: its colour and
              // weight, with the size 11 it inherits. 11 times 1.5 gives 16.5, and the white
              // second run changes only the value.
              return RichText{
                  .text = {.style = {.size = 11},
                           .children = {{.text = "Wi-Fi",
                                         .style = {.color = Color(0xFF625578), .weight = 700}},
                                        {.text = " 5 ГГц", .style = {.color = kWhite}}}},
                  .text_scale = 1.5};
            },
            "Wi-Fi 5 ГГц", "color=FF625578 size=16.5 weight=700 opacity=1"},
        StyleCase{"in faded groups",
                  [] {
                    // The factors of nested groups multiply: 0.5 times 0.5 is 0.25. The colour's
                    // own alpha of 80 stays in the colour and is not counted into the opacity.
                    return Opacity{
                        .opacity = 0.5,
                        .child = Opacity{.opacity = 0.5,
                                         .child = Text{.text = "прошлый замер",
                                                       .style = {.color = Color(0x80FFFFFF)}}}};
                  },
                  "прошлый замер", "color=80FFFFFF size=14 weight=400 opacity=0.25"},
        StyleCase{"an icon",
                  [] { return Icon{.icon = icons::kCheck, .size = 20, .color = kWhite}; },
                  Glyph(icons::kCheck), "color=FFFFFFFF size=20 weight=400 opacity=1 icon"},
        StyleCase{"a button without a handler",
                  [] {
                    // No on_tap is given, and a Pressable without one counts as inactive even
                    // though it is not disabled.
                    return Pressable{.builder = [](BuildContext&, const PressState&) -> WidgetRef {
                      return Text{.text = "Пинг", .style = {.color = kWhite}};
                    }};
                  },
                  "Пинг", "color=FFFFFFFF size=14 weight=400 opacity=1 inactive"},
        StyleCase{"a button that takes taps",
                  [] {
                    return Pressable{.on_tap = [] {},
                                     .builder = [](BuildContext&, const PressState&) -> WidgetRef {
                                       return Text{.text = "Пинг", .style = {.color = kWhite}};
                                     }};
                  },
                  "Пинг", "color=FFFFFFFF size=14 weight=400 opacity=1"},
        // What a user typed is a text like any other, and the one that must be read.
        StyleCase{"typed into a field",
                  [] {
                    return TextField{.controller = Typed(),
                                     .style = {.color = Color(0xFFFFE9BC), .size = 15}};
                  },
                  "пример.рф", "color=FFFFE9BC size=15 weight=400 opacity=1"},
        StyleCase{"typed into a disabled field",
                  [] {
                    return TextField{.controller = Typed(),
                                     .style = {.color = Color(0xFFFFE9BC), .size = 15},
                                     .enabled = false};
                  },
                  // The theme's disabled colour in place of the field's own.
                  "пример.рф", "color=61F2F5F1 size=15 weight=400 opacity=1 inactive"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The contrast check tells a text mostly covered by the share of this area its pictures show.
TEST(LayoutReportTest, GivesEachParagraphTheAreaItsGlyphsFill) {
  WidgetTester tester({400, 300});
  // The scaled text has a space between its pairs so that its line can be told from the one with
  // four letters. A space has no ink, so both have the same glyphs and differ only by the scale.
  tester.PumpWidget(Column{.children = {Text{.text = "ШШ"}, Text{.text = "ШШШШ"},
                                        Transform::Scale(2, Text{.text = "ШШ ШШ"}),
                                        TextField{.controller = Typed(), .style = {.size = 15}}},
                           .cross_axis_alignment = CrossAxisAlignment::kStart});
  const std::string report = Report(tester);
  const double two = InkOf(report, "ШШ"), four = InkOf(report, "ШШШШ");
  // An assertion, because -1 for a missing line or an empty area would make the ratios below
  // meaningless.
  ASSERT_GT(two, 0) << report;
  // At the default size of 14 two letters fit in two squares of 14 by 14, so the area has to stay
  // below 392.
  EXPECT_LT(two, 2 * 14 * 14) << "more than the letters' boxes";
  EXPECT_NEAR(four / two, 2, 0.1);
  // Twice the width and twice the height make four times the area. The tolerance leaves room for
  // the rounding of glyph edges to pixels.
  EXPECT_NEAR(InkOf(report, "ШШ ШШ") / four, 4, 0.4) << "drawn twice as large";
  EXPECT_EQ(InkOf(report, Typed()->text()), -1) << report;
}

// What lies under a dialog's barrier is inert, so its look needs nothing; the dialog's own
// texts and what a later layer leaves uncovered are judged as ever.
TEST(LayoutReportTest, TextsUnderADialogsBarrierAreMarked) {
  WidgetTester tester({400, 300});
  BuildContext* home = nullptr;
  tester.PumpWidget(App{.home = [&](BuildContext& c) -> WidgetRef {
    // ShowDialog needs a context from inside the app, so the builder hands out its own for use
    // after the pump.
    home = &c;
    return Align{.alignment = Alignment::TopLeft(), .child = Text{.text = "Главная"}};
  }});
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(StyleOf(Report(tester), "Главная")->find("under-barrier"), std::string::npos);
  ShowDialog(*home, [](BuildContext&) -> WidgetRef {
    return Container{.child = Text{.text = "Удалить?"}, .width = 100, .height = 60};
  });
  const std::string report = Report(tester);
  // Asserted before the style is dereferenced below: a text under the barrier must stay in the
  // report and only gain the mark.
  ASSERT_TRUE(StyleOf(report, "Главная").has_value()) << report;
  EXPECT_NE(StyleOf(report, "Главная")->find(" under-barrier"), std::string::npos) << report;
  ASSERT_TRUE(StyleOf(report, "Удалить?").has_value()) << report;
  // The dialog's text lies in the later layer itself, and nothing above that layer takes the tap
  // at its middle.
  EXPECT_EQ(StyleOf(report, "Удалить?")->find("under-barrier"), std::string::npos) << report;
}

}  // namespace
}  // namespace lumitrove::ui
