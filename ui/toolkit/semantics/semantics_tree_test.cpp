/*
 * Mounts small pages in a WidgetTester and checks what the semantics tree says about them and how
 * the keyboard focus moves through them. Show puts a page inside an App, and Describe builds the
 * tree afresh and flattens it into indented lines, so that an expectation reads as a picture of
 * the whole tree. Tests of behaviour send keys or taps and then look at the focus of a control's
 * state, at painted pixels, at rectangles or at the counter the taps add to. A change to the page
 * has to be pumped before the tree, the rectangles or the pixels are read, since they show the
 * last frame.
 */
#include "ui/toolkit/semantics/semantics_tree.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/controls.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::WidgetTester;

// These words are part of the expected lines below. The switch has no default, so a compiler that
// warns about unhandled enumerators points here when a role is added; "?" is left for a value
// outside the enumeration.
const char* RoleName(SemanticsRole role) {
  switch (role) {
    case SemanticsRole::kPanel:
      return "panel";
    case SemanticsRole::kButton:
      return "button";
    case SemanticsRole::kToggle:
      return "toggle";
    case SemanticsRole::kRadio:
      return "radio";
    case SemanticsRole::kTab:
      return "tab";
    case SemanticsRole::kEntry:
      return "entry";
    case SemanticsRole::kLabel:
      return "label";
    case SemanticsRole::kHeading:
      return "heading";
    case SemanticsRole::kList:
      return "list";
    case SemanticsRole::kListItem:
      return "item";
    case SemanticsRole::kProgressBar:
      return "progress";
    case SemanticsRole::kDialog:
      return "dialog";
    case SemanticsRole::kMenu:
      return "menu";
    case SemanticsRole::kMenuItem:
      return "menu-item";
  }
  return "?";
}

// One line a node, indented by depth: role «name» (description) and the states that hold.
void Describe(const std::vector<SemanticsNode>& nodes, int depth, std::vector<std::string>& out) {
  // A node's line goes out before those of its children, so the order is that of a depth-first
  // walk and the indent alone tells whose child a line is.
  for (const SemanticsNode& n : nodes) {
    // Two spaces a level: the nodes passed in at depth 0 start at the margin, and a button in a
    // list's item, at depth 2, gets four.
    std::string line = std::string(2 * depth, ' ') + RoleName(n.role) + " «" + n.name + "»";
    if (!n.description.empty()) line += " (" + n.description + ")";
    if (!n.text.empty() && n.text != n.name) line += " text=" + n.text;
    if (!n.enabled) line += " inactive";
    if (n.focusable) line += " focusable";
    if (n.focused) line += " focused";
    // Three outcomes from an optional bool: nothing when the control has no such state, else
    // "checked" or "unchecked". Testing only the value would lose the difference between a plain
    // button and a switch that is off. The next line does the same for selected.
    if (n.checked) line += *n.checked ? " checked" : " unchecked";
    if (n.selected) line += *n.selected ? " selected" : " unselected";
    if (n.busy) line += " busy";
    if (n.live) line += " live";
    // An empty function counts as false, so "action" appears just where activate may be called.
    if (n.activate) line += " action";
    out.push_back(line);
    Describe(n.children, depth + 1, out);
  }
}

// Reads the tree as the last pump left it. The top-level nodes have depth 0, so a dialog that
// hides the page is the first line.
std::vector<std::string> Describe(WidgetTester& tester) {
  std::vector<std::string> lines;
  Describe(BuildSemanticsTree(*tester.host().root_element()), 0, lines);
  return lines;
}

// A control whose one visible content is `text`. With a null on_tap it is inactive and no Tab
// stop. The key sits on the Pressable itself, which is what lets the tests fetch its
// PressableState by that key.
WidgetRef PressableText(std::string text, std::function<void()> on_tap, Key key = {}) {
  return Pressable{.on_tap = std::move(on_tap),
                   .builder = [text](BuildContext&, const PressState&) -> WidgetRef {
                     // The text is captured by copy, because the builder runs when the tree is
                     // built, after this function has returned.
                     return Padding{.padding = EdgeInsets::All(8), .child = Text{.text = text}};
                   },
                   .key = std::move(key)};
}

// The test framework makes a new fixture for each test, so the counter starts at 0 and neither
// focus nor open routes carry over from one test to another.
class SemanticsTreeTest : public ::testing::Test {
 protected:
  // `page` and the handlers it creates run after the caller's expression has ended, so whatever
  // they capture by reference must be a fixture member or a local of the test body.
  void Show(std::function<WidgetRef(BuildContext&)> page) {
    tester_.PumpWidget(App{.home = std::move(page)});
    // Past the page's entrance; a spinner never lets the tree settle.
    tester_.Pump(std::chrono::milliseconds(300));
    tester_.Pump();
  }

  // Outlives the tree that listens to it.
  TextEditingController link_{};
  // Handlers add different amounts where it matters which of them ran.
  int taps_ = 0;
  // Must stay declared below the controller: members are destroyed in reverse order, so the tree
  // goes first. The size matters as well: 700 high cannot hold thirty rows of 60, and the tap at
  // (300, 600) has to land inside.
  WidgetTester tester_{{400, 700}};
};

// One child for each way to a name or a state. The field's label becomes its name and its error
// the description, and the power button, whose own text is empty, is named by its Semantics. The
// switch has nothing to name it and so keeps an empty name while still telling that it is checked.
TEST_F(SemanticsTreeTest, ControlsAndTextsGetRolesNamesAndStates) {
  bool on = true;
  Show([&](BuildContext&) -> WidgetRef {
    return Column{.children = {
                      Semantics{.child = Text{.text = "Добавить профиль"}, .header = true},
                      Text{.text = "Вставьте ссылку"},
                      TextField{.controller = &link_,
                                .decoration = {.label = "Ссылка", .error = "Неверная ссылка"}},
                      Semantics{.child = PressableText(
                                    "", [&] { ++taps_; }, "power"),
                                .label = "Подключить VPN",
                                .button = true},
                      Tooltip{.message = "Настройки",
                              .child = Pressable{
                                  .on_tap = [] {},
                                  .builder = [](BuildContext&, const PressState&) -> WidgetRef {
                                    // An icon shows no text, so the name «Настройки» can come from
                                    // nowhere but the tooltip around it.
                                    return Icon{.icon = icons::kSettings};
                                  }}},
                      PressableText("Сохранить", nullptr),
                      Switch{.value = on, .on_changed = [&](bool v) { on = v; }},
                      Semantics{.child = CircularProgressIndicator{}, .label = "Удаление Дом"},
                      Semantics{.child = Text{.text = "Подписка добавлена"},
                                .label = "Подписка добавлена",
                                .live_region = true},
                  }};
  });
  // Set once the page is up, so the entry has to report the controller's present text and not what
  // it held when the field was mounted.
  link_.set_text("lumitrove://x");
  tester_.Pump();
  EXPECT_EQ(Describe(tester_), (std::vector<std::string>{
                                   "heading «Добавить профиль»",
                                   "label «Вставьте ссылку»",
                                   "entry «Ссылка» (Неверная ссылка) text=lumitrove://x focusable",
                                   "button «Подключить VPN» focusable action",
                                   "button «Настройки» focusable action",
                                   "button «Сохранить» inactive",
                                   "toggle «» focusable checked action",
                                   "progress «Удаление Дом» busy",
                                   "label «Подписка добавлена» live",
                               }));
}

TEST_F(SemanticsTreeTest, TheActionTapsAndTheFocusIsFollowed) {
  Show([&](BuildContext&) -> WidgetRef {
    return Column{.children = {PressableText(
                                   "Один", [&] { ++taps_; }, "one"),
                               PressableText(
                                   "Два", [&] { taps_ += 10; }, "two")}};
  });
  auto nodes = BuildSemanticsTree(*tester_.host().root_element());
  // An assertion that stops the test, since nodes[1] below would read past the end of a shorter
  // vector.
  ASSERT_EQ(nodes.size(), 2u);
  // Runs the action straight from the node, with no pointer event. The handlers add 1 and 10, so a
  // total of 10 means the second ran once and the first not at all.
  nodes[1].activate();
  EXPECT_EQ(taps_, 10);
  // The node holds a plain pointer to the control's focus node; it is good here because the
  // control is still mounted.
  nodes[1].focus->RequestFocus();
  tester_.Pump();
  EXPECT_EQ(Describe(tester_), (std::vector<std::string>{"button «Один» focusable action",
                                                         "button «Два» focusable focused action"}));
  // The same controls keep their identity from one build to the next.
  const auto again = BuildSemanticsTree(*tester_.host().root_element());
  // Ids compare the render object and the role, so this holds only if moving the focus and pumping
  // did not replace the controls' render objects.
  EXPECT_TRUE(FindSemanticsNode(again, nodes[0].id));
  EXPECT_TRUE(FindSemanticsNode(again, nodes[1].id));
}

TEST_F(SemanticsTreeTest, ListsHaveItemsAndHiddenPartsAreLeftOut) {
  Show([&](BuildContext&) -> WidgetRef {
    return Column{
        .children = {
            Expanded{.child = ListView{.children = {PressableText("Франкфурт", [] {}),
                                                    Text{.text = "Амстердам"}}}},
            IndexedStack{.children = {Text{.text = "Вкладка 1"}, Text{.text = "Вкладка 2"}},
                         .index = 1},
            Offstage{.child = Text{.text = "Невидимое"}},
        }};
  });
  // The items have empty names because the texts belong to the button and the label inside them.
  // The column and the indexed stack make no nodes, which puts «Вкладка 2» at the margin; index 1
  // leaves «Вкладка 1» out.
  EXPECT_EQ(Describe(tester_), (std::vector<std::string>{
                                   "list «»",
                                   "  item «»",
                                   "    button «Франкфурт» focusable action",
                                   "  item «»",
                                   "    label «Амстердам»",
                                   "label «Вкладка 2»",
                               }));
}

TEST_F(SemanticsTreeTest, ADialogHidesWhatIsUnderItsBarrierAndKeepsTheKeyboard) {
  Show([&](BuildContext&) -> WidgetRef {
    return Column{.children = {PressableText(
                                   "Открыть", [] {}, "open"),
                               PressableText(
                                   "Ещё", [] {}, "more")}};
  });
  // Gives the opener the focus before the dialog takes it, so that there is a place for it to
  // return to at the end.
  tester_.SendKey(keys::kTab);
  tester_.Pump();
  // This reference is used again after the dialog has closed, which relies on the page staying
  // mounted under the barrier.
  auto& opener = tester_.StateOf<PressableState>(ByKey("open"));
  ASSERT_TRUE(opener.focus().has_focus());

  ShowDialog(tester_.Find(ByKey("open")), [&](BuildContext&) -> WidgetRef {
    return Column{.children = {Text{.text = "Удалить профиль?"},
                               PressableText(
                                   "Да", [&] { ++taps_; }, "yes"),
                               PressableText("Нет", [] {})}};
  });
  tester_.PumpAndSettle();
  // Named by its title; its first control has the keyboard.
  EXPECT_EQ(Describe(tester_),
            (std::vector<std::string>{"dialog «Удалить профиль?»", "  label «Удалить профиль?»",
                                      "  button «Да» focusable focused action",
                                      "  button «Нет» focusable action"}));
  // Tab goes round the dialog's two buttons only; Enter presses the focused one.
  for (int i = 0; i < 2; ++i) tester_.SendKey(keys::kTab);
  // The focus began on «Да», so two Tabs go to «Нет» and round to «Да» again. Had they reached the
  // page below, Enter would have left taps_ at 0. The handler only counts, so the dialog is still
  // open for Escape.
  tester_.SendKey(keys::kReturn);
  EXPECT_EQ(taps_, 1);
  EXPECT_FALSE(opener.focus().has_focus());

  tester_.SendKey(keys::kEscape);
  tester_.PumpAndSettle();
  EXPECT_TRUE(opener.focus().has_focus());
  // Two lines again, the page's own buttons: the dialog's node is gone and the barrier no longer
  // hides them.
  EXPECT_EQ(Describe(tester_).size(), 2u);
}

TEST_F(SemanticsTreeTest, ASheetIsNamedByItsHeading) {
  Show([&](BuildContext&) -> WidgetRef {
    return PressableText(
        "Открыть", [] {}, "open");
  });
  // The plain text stands before the heading on purpose of the check: the name must come from the
  // heading even when another text precedes it.
  ShowModalBottomSheet(tester_.Find(ByKey("open")), [](BuildContext&) -> WidgetRef {
    return Column{.children = {Text{.text = "Код ошибки 7"},
                               Semantics{.child = Text{.text = "Сведения"}, .header = true},
                               PressableText("Закрыть", [] {})}};
  });
  tester_.PumpAndSettle();
  EXPECT_EQ(Describe(tester_).front(), "dialog «Сведения»");
}

TEST_F(SemanticsTreeTest, AMenuIsAMenuOfItemsThatTheArrowsMoveBetween) {
  Show([&](BuildContext&) -> WidgetRef {
    return PressableText(
        "Действия", [] {}, "menu");
  });
  // Empty until the menu reports a choice, so a menu that never called back would fail the
  // comparison with 2.
  std::optional<int> chosen;
  ShowMenu(tester_.Find(ByKey("menu")), tester_.RectOf(ByKey("menu")),
           {{.value = 1, .child = Text{.text = "Переименовать"}},
            {.value = 2, .child = Text{.text = "Удалить"}}},
           [&](std::optional<int> value) { chosen = value; });
  tester_.PumpAndSettle();
  // The first item has the keyboard as the menu opens.
  EXPECT_EQ(Describe(tester_), (std::vector<std::string>{
                                   "menu «»",
                                   "  menu-item «Переименовать» focusable focused action",
                                   "  menu-item «Удалить» focusable action",
                               }));
  // From the first of two items: Down to «Удалить», Down round to «Переименовать», Up round to
  // «Удалить». If the arrows stopped at the ends, the same keys would finish on «Переименовать»
  // and choose 1.
  tester_.SendKey(keys::kDown);
  tester_.SendKey(keys::kDown);
  tester_.SendKey(keys::kUp);
  tester_.SendKey(keys::kSpace);
  tester_.PumpAndSettle();
  EXPECT_EQ(chosen, 2);
}

TEST_F(SemanticsTreeTest, TheFocusedControlIsRingedInTheThemesTextColourClearOfItsEdge) {
  Show([&](BuildContext&) -> WidgetRef {
    return Align{.alignment = Alignment::TopLeft(),
                 .child = Padding{.padding = EdgeInsets::All(20),
                                  .child = SizedBox{.width = 120,
                                                    .height = 48,
                                                    .child = PressableText(
                                                        "Один", [] {}, "one")}}};
  });
  const Rect box = tester_.RectOf(ByKey("one"));
  // Half-way down the side, where a sample is clear of the corners and of the text in the middle.
  const double y = box.center().dy;
  // The default theme; it matches what is painted because Show gives the App no theme of its own.
  const ColorScheme scheme = ThemeData{}.color_scheme;
  const Color page = tester_.PixelAt({box.left - 8, y});
  const Color inside = tester_.PixelAt({box.left + 1, y});
  // Before the focus arrives the place of the ring has the page's colour, so finding on_surface
  // there later can be put down to the focus.
  EXPECT_EQ(tester_.PixelAt({box.left - 3, y}), page);
  tester_.SendKey(keys::kTab);
  tester_.Pump();
  // Outwards from the edge: a gap, the surface's line, the ring; the control's own edge and
  // the page farther out are as they were.
  EXPECT_EQ(tester_.PixelAt({box.left + 1, y}), inside);
  // Distances from the edge pick the bands: 0.5 falls in the gap, 1.5 on the surface line, 3 on
  // the ring and 5 beyond it. Changing the ring's widths or gap means moving these samples.
  EXPECT_EQ(tester_.PixelAt({box.left - 0.5, y}), page);
  EXPECT_EQ(tester_.PixelAt({box.left - 1.5, y}), scheme.surface);
  EXPECT_EQ(tester_.PixelAt({box.left - 3, y}), scheme.on_surface);
  EXPECT_EQ(tester_.PixelAt({box.right + 3, y}), scheme.on_surface);
  EXPECT_EQ(tester_.PixelAt({box.left - 5, y}), page);
  // Once the pointer is pressed the ring goes, while the control keeps the focus.
  tester_.TapAt({300, 600});
  // The tap landed on bare page, well away from the 120 by 48 control, so it neither presses the
  // control nor moves the focus.
  tester_.Pump();
  EXPECT_TRUE(tester_.StateOf<PressableState>(ByKey("one")).focus().has_focus());
  EXPECT_EQ(tester_.PixelAt({box.left - 3, y}), page);
  EXPECT_EQ(tester_.PixelAt({box.left + 1, y}), inside);
}

TEST_F(SemanticsTreeTest, SwitchesTabsAndChoicesSayTheirState) {
  Show([&](BuildContext&) -> WidgetRef {
    // Takes the annotations by value and fills in the child, so each row below states only the
    // flags it is about and the rest stay unset.
    auto control = [](std::string text, Semantics s) -> WidgetRef {
      s.child = PressableText(std::move(text), [] {});
      return s;
    };
    return Column{.children = {
                      control("Исключения", {.button = true, .checked = true}),
                      control("Главная", {.tab = true, .selected = true}),
                      control("Профиль", {.tab = true, .selected = false}),
                      control("Океан", {.radio = true, .checked = false}),
                      control("Дом", {.button = true, .selected = true}),
                  }};
  });
  // The role follows from the flags together: a button with a checked state is a toggle, while one
  // with a selected state remains a button.
  EXPECT_EQ(Describe(tester_), (std::vector<std::string>{
                                   "toggle «Исключения» focusable checked action",
                                   "tab «Главная» focusable selected action",
                                   "tab «Профиль» focusable unselected action",
                                   "radio «Океан» focusable unchecked action",
                                   "button «Дом» focusable selected action",
                               }));
}

// The names of the controls that Tab stops at, from the first, going round once.
std::vector<std::string> TabStops(WidgetTester& tester) {
  std::vector<std::string> stops;
  auto focused = [&]() -> std::string {
    // A std::function and not auto, because the lambda calls itself through this name, captured by
    // reference.
    std::function<std::string(const std::vector<SemanticsNode>&)> find =
        [&](const std::vector<SemanticsNode>& nodes) -> std::string {
      for (const SemanticsNode& n : nodes) {
        if (n.focused) return n.name;
        // An empty string means not found, so a focused control without a name would be passed
        // over; pages given to TabStops need named controls.
        if (std::string name = find(n.children); !name.empty()) return name;
      }
      return "";
    };
    return find(BuildSemanticsTree(*tester.host().root_element()));
  };
  // Ten presses at most, so a focus that never comes back to the first stop still ends the loop; a
  // page with more stops would be cut short.
  for (int i = 0; i < 10; ++i) {
    tester.SendKey(keys::kTab);
    tester.Pump();
    const std::string now = focused();
    // Compared before it is added, so the first stop is not listed twice. The press that came
    // round has already been sent, which leaves the focus on the first stop when this returns.
    if (!stops.empty() && now == stops.front()) break;
    stops.push_back(now);
  }
  return stops;
}

TEST_F(SemanticsTreeTest, AFocusGroupIsOneTabStopThatTheArrowsMoveInside) {
  // The middle choice, so that entering the group at its chosen control differs from entering at
  // its first or last.
  int chosen = 1;
  Show([&](BuildContext&) -> WidgetRef {
    std::vector<WidgetRef> choices;
    for (int i = 0; i < 3; ++i) {
      choices.push_back(Semantics{.child = PressableText(
                                      "Тема " + std::to_string(i), [&chosen, i] { chosen = i; },
                                      "choice-" + std::to_string(i)),
                                  .radio = true,
                                  .checked = chosen == i});
    }
    return Column{.children = {PressableText("До", [] {}),
                               FocusGroup{.child = Row{.children = std::move(choices)}},
                               PressableText("После", [] {})}};
  });
  // Tab enters the group at its chosen control and leaves it with the next press.
  EXPECT_EQ(TabStops(tester_), (std::vector<std::string>{"До", "Тема 1", "После"}));
  // Round to the first control again: the next press enters the group.
  tester_.SendKey(keys::kTab);
  // Asks the control's own focus node, which follows a key at once, so no pump is needed between a
  // key and its check.
  auto has_focus = [&](int i) {
    return tester_.StateOf<PressableState>(ByKey("choice-" + std::to_string(i)))
        .focus()
        .has_focus();
  };
  ASSERT_TRUE(has_focus(1));
  // The arrows move inside, round from the last to the first; Space takes the focused one.
  tester_.SendKey(keys::kRight);
  // Right and Down go forward, Left and Up back. From 1: Right to 2, Down round to 0, Left round
  // to 2, Up to 1, and the last Left to 0, where Space chooses 0.
  EXPECT_TRUE(has_focus(2));
  tester_.SendKey(keys::kDown);
  EXPECT_TRUE(has_focus(0));
  tester_.SendKey(keys::kLeft);
  EXPECT_TRUE(has_focus(2));
  tester_.SendKey(keys::kUp);
  EXPECT_TRUE(has_focus(1));
  tester_.SendKey(keys::kLeft);
  tester_.SendKey(keys::kSpace);
  EXPECT_EQ(chosen, 0);
}

TEST_F(SemanticsTreeTest, TabScrollsTheFocusedControlIntoView) {
  Show([&](BuildContext&) -> WidgetRef {
    std::vector<WidgetRef> rows;
    for (int i = 0; i < 30; ++i) {
      rows.push_back(
          SizedBox{.height = 60,
                   .child = PressableText(
                       "Строка " + std::to_string(i), [] {}, "row-" + std::to_string(i))});
    }
    return ListView{.children = std::move(rows), .key = "list"};
  });
  const Rect view = tester_.RectOf(ByKey("list"));
  // The whole height of the row has to be inside the list; a row cut by an edge does not count as
  // shown.
  auto shown = [&](int i) {
    const Rect r = tester_.RectOf(ByKey("row-" + std::to_string(i)));
    return r.top >= view.top && r.bottom <= view.bottom;
  };
  // Row 20 starts 1200 down the list, beyond a 700 high window. Without this check the test could
  // pass with no scrolling at all.
  ASSERT_FALSE(shown(20));
  // Twenty-one presses, since the first one lands on row 0.
  for (int i = 0; i <= 20; ++i) tester_.SendKey(keys::kTab);
  tester_.Pump();
  ASSERT_TRUE(tester_.StateOf<PressableState>(ByKey("row-20")).focus().has_focus());
  EXPECT_TRUE(shown(20));
  // Back up with Shift-Tab past the top of what shows.
  for (int i = 0; i < 15; ++i) tester_.SendKey(keys::kTab, /*shift=*/true);
  tester_.Pump();
  // Fifteen back from 20 is 5. Row 5 ends at 360, while a view that holds row 20, which ends at
  // 1260, starts no higher than 560, so the list had to scroll back.
  ASSERT_TRUE(tester_.StateOf<PressableState>(ByKey("row-5")).focus().has_focus());
  EXPECT_TRUE(shown(5));
}

TEST_F(SemanticsTreeTest, APageTakesTheFocusToItsFirstControlAndGivesItBackAsItCloses) {
  Show([&](BuildContext& home) -> WidgetRef {
    // The tap handler runs after the builder has returned, so it keeps a pointer to the context.
    // The home page stays mounted under the pushed one; the page's own handler does the same with
    // p.
    BuildContext* here = &home;
    return Column{
        .children = {PressableText("Главная", [] {}),
                     PressableText(
                         "Настройки",
                         [here] {
                           Navigator::Of(*here).Push(
                               std::make_shared<PageRoute>([](BuildContext& page) -> WidgetRef {
                                 BuildContext* p = &page;
                                 return Column{
                                     .children = {
                                         Text{.text = "Настройки"},
                                         PressableText(
                                             "Назад", [p] { Navigator::Of(*p).Pop(); }, "back"),
                                         PressableText("Океан", [] {})}};
                               }));
                         },
                         "open")}};
  });
  tester_.SendKey(keys::kTab);
  tester_.SendKey(keys::kTab);
  tester_.SendKey(keys::kReturn);
  tester_.PumpAndSettle();
  // No Tab was sent on the new page: opening it moved the focus past the title, which is no
  // control, to the first button.
  EXPECT_TRUE(tester_.StateOf<PressableState>(ByKey("back")).focus().has_focus());
  tester_.SendKey(keys::kReturn);
  tester_.PumpAndSettle();
  // Back on the control that opened the page, not on «Главная», the first one.
  EXPECT_TRUE(tester_.StateOf<PressableState>(ByKey("open")).focus().has_focus());
  // Opened with the pointer, the page's first control has the focus without showing it.
  tester_.Tap(ByKey("open"));
  tester_.PumpAndSettle();
  auto& back = tester_.StateOf<PressableState>(ByKey("back"));
  EXPECT_TRUE(back.focus().has_focus());
  // has_focus tells where keys go, press_state().focused whether the control shows it; after a
  // pointer tap the two differ.
  EXPECT_FALSE(back.press_state().focused);
}

}  // namespace
}  // namespace lumitrove::ui
