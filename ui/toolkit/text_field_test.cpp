/*
 * Exercises a text field and a selectable text the way a user would, with taps, keys, committed
 * text and the clipboard, and checks the controller, the callbacks and the laid-out sizes. The
 * fixture pumps one field tied to its own controller, and a test focuses it before typing. Text
 * changes reach the controller at once, while sizes are read after a pump. The selectable text is
 * tested apart, with its own tester, because it keeps its controller inside its state.
 */
#include "ui/toolkit/text_field.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/app.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::ByText;
using testing::WidgetTester;

// The controller is declared ahead of the tester and so outlives it, which the tree needs because
// it holds a plain pointer to the controller.
class TextFieldTest : public ::testing::Test {
 protected:
  void Show(std::optional<int> max_lines = 1, InputDecoration decoration = {}) {
    // max_lines and decoration are copied into the builder, which may run again after Show has
    // returned.
    tester.PumpWidget(App{.home = [this, max_lines, decoration](BuildContext&) -> WidgetRef {
      return Align{
          .alignment = Alignment::TopCenter(),
          .child = TextField{.controller = &controller,
                             .decoration = decoration,
                             .max_lines = max_lines,
                             .on_changed = [this](const std::string& t) { changes.push_back(t); },
                             .on_submitted = [this](const std::string& t) { submitted = t; },
                             .key = "field"}};
    }});
  }
  void Focus() { tester.Tap(ByKey("field")); }
  TextEditingController controller;
  WidgetTester tester{{300, 200}};
  std::vector<std::string> changes;
  std::string submitted;
};

TEST_F(TextFieldTest, FocusTakesTheInputMethodAndCommittedTextIsInserted) {
  Show();
  EXPECT_EQ(tester.host().text_input_client(), nullptr);
  Focus();
  ASSERT_NE(tester.host().text_input_client(), nullptr);
  tester.host().CommitText("lumitrove");
  tester.host().CommitText(".рф");
  tester.Pump();
  EXPECT_EQ(controller.text(), "lumitrove.рф");
  // The last notification holds the full text, including what the first commit had put in.
  EXPECT_EQ(changes.back(), "lumitrove.рф");
  tester.SendKey(keys::kReturn);
  EXPECT_EQ(submitted, "lumitrove.рф");
  // A single line keeps no line breaks from pasted text.
  tester.host().CommitText("\nx\r\n");
  EXPECT_EQ(controller.text(), "lumitrove.рфx");
}

TEST_F(TextFieldTest, EditingKeysWorkOnUserPerceivedCharacters) {
  Show();
  Focus();
  // "e" + combining acute, then a flag of two regional indicators: two characters.
  tester.host().CommitText("ae\u0301\U0001F1F7\U0001F1FA");
  // One press removes both halves of the flag, eight bytes in all, and leaves the accented letter
  // whole.
  tester.SendKey(keys::kBackspace);
  EXPECT_EQ(controller.text(), "ae\u0301");
  // The caret moves over the letter together with its accent, so the next Backspace hits "a" and
  // the Delete after it removes the accented letter.
  tester.SendKey(keys::kLeft);
  tester.SendKey(keys::kBackspace);
  EXPECT_EQ(controller.text(), "e\u0301");
  tester.SendKey(keys::kDelete);
  EXPECT_EQ(controller.text(), "");
  tester.host().CommitText("abc");
  tester.SendKey(keys::kHome);
  tester.SendKey(keys::kRight, /*shift=*/true);
  tester.SendKey(keys::kRight, /*shift=*/true);
  // Home sets the fixed end at 0 and the shifted presses carry the other end to 2, so "Z" takes
  // the place of "ab".
  EXPECT_EQ(controller.selection(), (TextSelection{0, 2}));
  tester.host().CommitText("Z");
  EXPECT_EQ(controller.text(), "Zc");
}

TEST_F(TextFieldTest, CopyCutAndPasteGoThroughTheClipboard) {
  Show();
  Focus();
  tester.host().CommitText("домен.рф");
  KeyEvent ctrl_a{KeyEvent::Type::kDown, 'a', false, true, false};
  tester.host().DispatchKey(ctrl_a);
  // A copy of the first shortcut with its modifiers kept, so only the key needs changing.
  KeyEvent ctrl_x = ctrl_a;
  ctrl_x.key = 'x';
  tester.host().DispatchKey(ctrl_x);
  EXPECT_EQ(controller.text(), "");
  KeyEvent ctrl_v = ctrl_a;
  ctrl_v.key = 'v';
  tester.host().DispatchKey(ctrl_v);
  // Pasting twice shows that the clipboard keeps its content and that the caret moves behind each
  // paste.
  tester.host().DispatchKey(ctrl_v);
  tester.Pump();
  EXPECT_EQ(controller.text(), "домен.рфдомен.рф");
}

TEST_F(TextFieldTest, PreeditIsShownUntilCommitted) {
  Show();
  Focus();
  const double empty_width = tester.RectOf(ByKey("editable")).width();
  tester.host().SetPreedit("при", 6);
  tester.Pump();
  // Text still being composed is displayed but not yet part of the controller's text. The 6 passed
  // above is its length in bytes, two for each letter.
  EXPECT_EQ(controller.text(), "");
  tester.host().CommitText("привет");
  tester.Pump();
  EXPECT_EQ(controller.text(), "привет");
  // The same width as when empty: the editable area does not shrink or grow with its text.
  EXPECT_EQ(tester.RectOf(ByKey("editable")).width(), empty_width);
}

TEST_F(TextFieldTest, TapPlacesTheCaretAndMultiLineFieldsGrow) {
  // Without a line limit Return adds a line instead of submitting, so the height doubles and
  // nothing is submitted.
  Show(std::nullopt);
  Focus();
  const double one_line = tester.RectOf(ByKey("editable")).height();
  tester.SendKey(keys::kReturn);
  tester.host().CommitText("second");
  tester.Pump();
  EXPECT_EQ(controller.text(), "\nsecond");
  EXPECT_NEAR(tester.RectOf(ByKey("editable")).height(), 2 * one_line, 1);
  EXPECT_EQ(submitted, "");
  const Rect r = tester.RectOf(ByKey("editable"));
  // Hits the empty first line near its start, moving the caret from 7 back to 0.
  tester.TapAt({r.left + 1, r.top + 2});
  EXPECT_EQ(controller.selection(), (TextSelection{0, 0}));
}

TEST_F(TextFieldTest, LabelFloatsAndTheErrorReplacesTheHelper) {
  // The empty error is treated as none, which leaves room for the helper. The second Show passes a
  // real message, and the helper gives way to it.
  Show(1,
       {.label = "Домен или ссылка", .helper = "Из ссылки добавится только домен.", .error = ""});
  EXPECT_TRUE(tester.Exists(ByText("Домен или ссылка")));
  EXPECT_TRUE(tester.Exists(ByKey("field-helper")));
  // The resting sizes are taken first, because the label floats as soon as the field has focus.
  const double resting = tester.RectOf(ByText("Домен или ссылка")).height();
  const double field = tester.RectOf(ByKey("field")).height();
  Focus();
  // Floating: a smaller label above the text, and the box grows by it.
  EXPECT_LT(tester.RectOf(ByText("Домен или ссылка")).height(), resting);
  EXPECT_GT(tester.RectOf(ByKey("field")).height(), field);
  Show(1, {.label = "Домен или ссылка",
           .helper = "Из ссылки добавится только домен.",
           .error = "Введите домен"});
  EXPECT_TRUE(tester.Exists(ByKey("field-error")));
  EXPECT_FALSE(tester.Exists(ByKey("field-helper")));
}

TEST(SelectableTextTest, SelectsByDragAndCopiesButNeverEdits) {
  WidgetTester tester({400, 100});
  tester.PumpWidget(App{.home = [](BuildContext&) -> WidgetRef {
    return Align{.alignment = Alignment::TopLeft(),
                 .child = SelectableText{.text = "endpoint=198.51.100.7:51820", .key = "report"}};
  }});
  const Rect r = tester.RectOf(ByKey("report"));
  tester.Press({r.left + 1, r.center().dy});
  // Moves in ten equal steps, ending one pixel short of the right edge, so the pointer stays on
  // the text throughout.
  for (int i = 1; i <= 10; ++i)
    tester.MoveTo({r.left + 1 + (r.width() - 2) * i / 10, r.center().dy});
  tester.Release();
  auto& state = tester.StateOf<SelectableTextState>(ByKey("report"));
  EXPECT_EQ(state.controller().selection().start(), 0);
  // More than 20 of the 27 bytes, so the check does not depend on which side of the last
  // characters the drag ends.
  EXPECT_GT(state.controller().selection().end(), 20);
  tester.Tap(ByKey("report"));
  tester.host().DispatchKey({KeyEvent::Type::kDown, 'a', false, true, false});
  tester.host().DispatchKey({KeyEvent::Type::kDown, 'c', false, true, false});
  std::optional<std::string> copied;
  tester.host().platform().GetClipboardText([&](std::optional<std::string> t) { copied = t; });
  // Select all and copy take the whole string, whatever the earlier drag had selected.
  EXPECT_EQ(copied, "endpoint=198.51.100.7:51820");
  tester.host().CommitText("x");
  tester.SendKey(keys::kBackspace);
  // Neither committed text nor Backspace may change it, although everything was selected a moment
  // before.
  EXPECT_EQ(state.controller().text(), "endpoint=198.51.100.7:51820");
  EXPECT_EQ(tester.host().text_input_client(), nullptr);
}

}  // namespace
}  // namespace lumitrove::ui
