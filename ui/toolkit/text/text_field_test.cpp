/*
 * Drives editable and selectable text through a widget tester as a user would: each test pumps a
 * small app, taps, sends keys or commits text, then reads the result from the controller, the
 * callbacks, the clipboard or the laid-out rectangles. TextFieldTest shares one controller and one
 * tester between the steps of a test, while the limit and selection tests build their own. A field
 * has to be tapped before keys or committed text can reach it. Geometry is read after a pump,
 * whereas the controller's text is often checked straight after the event.
 */
#include "ui/toolkit/text/text_field.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::ByText;
using testing::Descendant;
using testing::WidgetTester;

// controller_ is declared before tester_, so it is destroyed after it: the widget tree holds the
// controller's address and must not outlive it.
class TextFieldTest : public ::testing::Test {
 protected:
  // Can be called again within a test to show the field with other settings. The controller and
  // the key stay the same, so the text carries over from one call to the next.
  void Show(std::optional<int> max_lines = 1, InputDecoration decoration = {},
            bool enabled = true) {
    // The settings are captured by copy because the builder is stored in the App and may run after
    // Show has returned. Only the fixture itself is reached by pointer.
    tester_.PumpWidget(App{.home = [=, this](BuildContext&) -> WidgetRef {
      return Align{
          .alignment = Alignment::TopCenter(),
          .child = TextField{.controller = &controller_,
                             .decoration = decoration,
                             .max_lines = max_lines,
                             .enabled = enabled,
                             .on_changed = [this](const std::string& t) { changes_.push_back(t); },
                             .on_submitted = [this](const std::string& t) { submitted_ = t; },
                             .key = "field"}};
    }});
  }
  void Focus() { tester_.Tap(ByKey("field")); }
  TextEditingController controller_;
  WidgetTester tester_{{300, 200}};
  std::vector<std::string> changes_;
  std::string submitted_;
};

// A press on the label, the icon or the padding of an empty field focuses it too.
TEST_F(TextFieldTest, PressAnywhereOnTheBoxFocuses) {
  const struct {
    const char* name;
    InputDecoration decoration;
    // Multiplied by the measured width, so 0.05 lands near the left edge and 0.95 near the right
    // one, whatever width the field is given.
    double x;  // share of the box's width
  } cases[] = {
      {"label, middle", {.label = "Ссылка подписки"}, 0.5},
      {"label and icon, on the icon", {.label = "Ссылка", .prefix_icon = IconData{0xe157}}, 0.05},
      {"hint, far right", {.hint = "example.org"}, 0.95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show(1, c.decoration);
    tester_.Pump();
    const Rect box = tester_.RectOf(ByKey("field"));
    tester_.TapAt({box.left + box.width() * c.x, box.top + box.height() / 2});
    EXPECT_NE(tester_.host().text_input_client(), nullptr);
    // Takes the field out of the tree before the next case. Otherwise focus left over from this
    // case could satisfy the next check without its tap doing anything.
    tester_.PumpWidget(SizedBox{});
  }
}

TEST_F(TextFieldTest, FocusTakesTheInputMethodAndCommittedTextIsInserted) {
  Show();
  // Showing a field must not focus it. This also proves that the client found below comes from the
  // tap.
  EXPECT_EQ(tester_.host().text_input_client(), nullptr);
  Focus();
  ASSERT_NE(tester_.host().text_input_client(), nullptr);
  tester_.host().CommitText("lumitrove");
  tester_.host().CommitText(".рф");
  tester_.Pump();
  EXPECT_EQ(controller_.text(), "lumitrove.рф");
  // The callback reports the whole text after the change, not just the piece that was inserted.
  EXPECT_EQ(changes_.back(), "lumitrove.рф");
  tester_.SendKey(keys::kReturn);
  EXPECT_EQ(submitted_, "lumitrove.рф");
  // A single line keeps no line breaks from pasted text.
  tester_.host().CommitText("\nx\r\n");
  // Of the four committed characters only "x" survives, and it goes in at the caret, which is
  // still at the end after the submit.
  EXPECT_EQ(controller_.text(), "lumitrove.рфx");
}

TEST_F(TextFieldTest, EditingKeysWorkOnUserPerceivedCharacters) {
  Show();
  Focus();
  // "e" + combining acute, then a flag of two regional indicators: two characters.
  tester_.host().CommitText("ae\u0301\U0001F1F7\U0001F1FA");
  // The flag is two code points of four bytes each, and one Backspace has to remove all eight
  // bytes.
  tester_.SendKey(keys::kBackspace);
  EXPECT_EQ(controller_.text(), "ae\u0301");
  // Left steps over "e" and its accent together and stops right after "a", so the Backspace
  // removes "a". The Delete that follows takes the letter and the accent in one press.
  tester_.SendKey(keys::kLeft);
  tester_.SendKey(keys::kBackspace);
  EXPECT_EQ(controller_.text(), "e\u0301");
  tester_.SendKey(keys::kDelete);
  EXPECT_EQ(controller_.text(), "");
  tester_.host().CommitText("abc");
  tester_.SendKey(keys::kHome);
  tester_.SendKey(keys::kRight, /*shift=*/true);
  tester_.SendKey(keys::kRight, /*shift=*/true);
  // The anchor stays at 0, where Home put it, and the two shifted presses move the other end to 2.
  // The next commit therefore replaces "ab" and leaves "Zc".
  EXPECT_EQ(controller_.selection(), (TextSelection{0, 2}));
  tester_.host().CommitText("Z");
  EXPECT_EQ(controller_.text(), "Zc");
}

TEST_F(TextFieldTest, CopyCutAndPasteGoThroughTheClipboard) {
  Show();
  Focus();
  tester_.host().CommitText("домен.рф");
  KeyEvent ctrl_a{KeyEvent::Type::kDown, 'a', false, true, false};
  tester_.host().DispatchKey(ctrl_a);
  // Copying the event keeps its modifier flags, so only the key differs between the three
  // shortcuts.
  KeyEvent ctrl_x = ctrl_a;
  ctrl_x.key = 'x';
  tester_.host().DispatchKey(ctrl_x);
  EXPECT_EQ(controller_.text(), "");
  KeyEvent ctrl_v = ctrl_a;
  ctrl_v.key = 'v';
  tester_.host().DispatchKey(ctrl_v);
  // The second paste shows that pasting leaves the clipboard filled and puts the caret after the
  // pasted text, so the copies follow each other.
  tester_.host().DispatchKey(ctrl_v);
  tester_.Pump();
  EXPECT_EQ(controller_.text(), "домен.рфдомен.рф");
}

// A field with a length limit keeps at most that many bytes, cut between user-perceived
// characters, whatever is committed into it.
TEST(TextFieldLimitTest, CommittedTextIsCutToTheLimitBetweenCharacters) {
  // The limit counts bytes, not letters. A Cyrillic letter takes two, so a limit of 7 keeps three
  // letters (6 bytes), as a fourth would need 8. With "ab" already there and a limit of 4, two
  // bytes of "cdef" fit. In the accent case "e" alone would fit into 2 bytes, but with its accent
  // it needs three, so both are dropped.
  struct Case {
    const char* name;
    std::string before;
    std::string committed;
    int max_length;
    std::string after;
  };
  const Case cases[] = {
      {"fits", "", "abc", 5, "abc"},
      {"cut", "", "abcdefgh", 5, "abcde"},
      {"between Cyrillic letters", "", "домен", 7, "дом"},
      {"after the text kept", "ab", "cdef", 4, "abcd"},
      {"a combining accent stays with its letter", "", "xe\u0301", 2, "x"},
      {"a full field takes nothing", "abcd", "e", 4, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller and tester for each case, so neither text nor focus carries over. The
    // controller comes first because the tree keeps a pointer to it.
    TextEditingController controller(c.before);
    WidgetTester tester({300, 200});
    tester.PumpWidget(App{.home = [&](BuildContext&) -> WidgetRef {
      return Align{.alignment = Alignment::TopCenter(),
                   .child = TextField{
                       .controller = &controller, .max_length = c.max_length, .key = "field"}};
    }});
    tester.Tap(ByKey("field"));
    tester.host().CommitText(c.committed);
    EXPECT_EQ(controller.text(), c.after);
    // The caret must end up collapsed after the kept text, also when some of the input was
    // dropped. Offsets are in bytes: "дом" gives {6, 6}.
    EXPECT_EQ(controller.selection(),
              (TextSelection{static_cast<int>(c.after.size()), static_cast<int>(c.after.size())}));
  }
}

// Ten megabytes pasted into a limited field leave only the limit's worth of text in it.
TEST(TextFieldLimitTest, AHugePasteKeepsOnlyTheLimit) {
  TextEditingController controller;
  std::vector<size_t> changes;
  WidgetTester tester({300, 200});
  tester.PumpWidget(App{.home = [&](BuildContext&) -> WidgetRef {
    return Align{
        .alignment = Alignment::TopCenter(),
        .child = TextField{.controller = &controller,
                           .max_length = 2048,
                           .on_changed = [&](const std::string& t) { changes.push_back(t.size()); },
                           .key = "field"}};
  }});
  tester.Tap(ByKey("field"));
  tester.host().platform().SetClipboardText(std::string(10 << 20, 'a'));
  tester.host().DispatchKey(KeyEvent{KeyEvent::Type::kDown, 'v', false, true, false});
  tester.Pump();
  EXPECT_EQ(controller.text(), std::string(2048, 'a'));
  // Exactly one notification, already carrying the cut text: the listener never sees the
  // 10,485,760 pasted bytes.
  EXPECT_EQ(changes, std::vector<size_t>{2048});
}

TEST_F(TextFieldTest, PreeditIsShownUntilCommitted) {
  Show();
  Focus();
  // Taken while the field is empty, to show later that the editable area does not change its width
  // with its content.
  const double empty_width = tester_.RectOf(ByKey("editable")).width();
  // The three letters take 6 bytes in UTF-8, so 6 is the end of the composed string.
  tester_.host().SetPreedit("при", 6);
  tester_.Pump();
  EXPECT_EQ(controller_.text(), "");
  tester_.host().CommitText("привет");
  tester_.Pump();
  // The commit replaces the composed text. Were the preedit kept, its three letters would appear
  // twice.
  EXPECT_EQ(controller_.text(), "привет");
  EXPECT_EQ(tester_.RectOf(ByKey("editable")).width(), empty_width);
}

TEST_F(TextFieldTest, TapPlacesTheCaretAndMultiLineFieldsGrow) {
  // With no line limit, Return inserts a line break instead of submitting, which is why submitted_
  // has to stay empty below.
  Show(std::nullopt);
  Focus();
  const double one_line = tester_.RectOf(ByKey("editable")).height();
  tester_.SendKey(keys::kReturn);
  tester_.host().CommitText("second");
  tester_.Pump();
  EXPECT_EQ(controller_.text(), "\nsecond");
  EXPECT_NEAR(tester_.RectOf(ByKey("editable")).height(), 2 * one_line, 1);
  EXPECT_EQ(submitted_, "");
  const Rect r = tester_.RectOf(ByKey("editable"));
  // Just inside the top left corner, on the empty first line. The caret was at 7, after "second",
  // so {0, 0} can only come from the tap.
  tester_.TapAt({r.left + 1, r.top + 2});
  EXPECT_EQ(controller_.selection(), (TextSelection{0, 0}));
}

TEST_F(TextFieldTest, LabelFloatsAndTheErrorReplacesTheHelper) {
  // An empty error counts as no error, so the helper is shown.
  Show(1,
       {.label = "Домен или ссылка", .helper = "Из ссылки добавится только домен.", .error = ""});
  EXPECT_TRUE(tester_.Exists(ByText("Домен или ссылка")));
  EXPECT_TRUE(tester_.Exists(ByKey("field-helper")));
  // Both heights have to be taken before Focus(), since focusing is what makes the label float.
  const double resting = tester_.RectOf(ByText("Домен или ссылка")).height();
  const double field = tester_.RectOf(ByKey("field")).height();
  Focus();
  // Floating: a smaller label above the text, and the box grows by it.
  EXPECT_LT(tester_.RectOf(ByText("Домен или ссылка")).height(), resting);
  EXPECT_GT(tester_.RectOf(ByKey("field")).height(), field);
  Show(1, {.label = "Домен или ссылка",
           .helper = "Из ссылки добавится только домен.",
           .error = "Введите домен"});
  EXPECT_TRUE(tester_.Exists(ByKey("field-error")));
  EXPECT_FALSE(tester_.Exists(ByKey("field-helper")));
}

// Everything a disabled field shows and its outline take the theme's disabled colours, as the
// controls around it do; an error keeps its own colour.
TEST_F(TextFieldTest, ADisabledFieldLooksDisabled) {
  const ColorScheme scheme{};
  const IconData globe{0xe894};
  const struct {
    const char* name;
    std::string text;
    InputDecoration decoration;
  } cases[] = {
      {"label and icon in an empty field", "", {.label = "Домен", .prefix_icon = globe}},
      {"floating label over text", "example.com", {.label = "Домен", .helper = "Только домен"}},
      {"hint", "", {.hint = "example.com"}},
      {"with an error", "10.0.0.1", {.label = "Домен", .error = "Введите домен"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the field is shown, because whether there is text decides if the label rests or
    // floats.
    controller_.set_text(c.text);
    Show(1, c.decoration, /*enabled=*/false);
    const bool has_error = !c.decoration.error.empty();
    for (Element* e : tester_.FindAll(Descendant(ByKey("field"), testing::ByType<Text>()))) {
      const Text& text = *e->widget().As<Text>();
      // Only the error message itself keeps the error colour. The label beside it is still
      // expected in the disabled one.
      const Color expected =
          text.text == c.decoration.error ? scheme.error : scheme.disabled_content();
      EXPECT_EQ(text.style.color, expected) << text.text;
    }
    for (Element* e : tester_.FindAll(Descendant(ByKey("field"), testing::ByType<Icon>()))) {
      EXPECT_EQ(e->widget().As<Icon>()->color, scheme.disabled_content());
    }
    // The entered text or its empty editor is an EditableText, not a Text, so the loop above does
    // not cover it.
    const auto& editor = tester_.Find(testing::ByType<EditableText>()).widget();
    EXPECT_EQ(editor.As<EditableText>()->style.color, scheme.disabled_content());
    // Containers without a border are skipped, so this flag makes sure that at least one outline
    // was really compared.
    bool boxed = false;
    for (Element* e : tester_.FindAll(Descendant(ByKey("field"), testing::ByType<Container>()))) {
      const BoxDecoration* box = e->widget().As<Container>()->decoration.box();
      if (!box || !box->border) continue;
      boxed = true;
      EXPECT_EQ(box->border->top.color, has_error ? scheme.error : scheme.disabled_outline());
    }
    EXPECT_TRUE(boxed);
  }
}

TEST(SelectableTextTest, SelectsByDragAndCopiesButNeverEdits) {
  WidgetTester tester({400, 100});
  tester.PumpWidget(App{.home = [](BuildContext&) -> WidgetRef {
    return Align{.alignment = Alignment::TopLeft(),
                 .child = SelectableText{.text = "endpoint=198.51.100.7:51820", .key = "report"}};
  }});
  const Rect r = tester.RectOf(ByKey("report"));
  tester.Press({r.left + 1, r.center().dy});
  // Ten even steps from one pixel inside the left edge to one pixel inside the right edge; i = 5
  // is the middle.
  for (int i = 1; i <= 10; ++i)
    tester.MoveTo({r.left + 1 + (r.width() - 2) * i / 10, r.center().dy});
  tester.Release();
  auto& state = tester.StateOf<SelectableTextState>(ByKey("report"));
  EXPECT_EQ(state.controller().selection().Start(), 0);
  // The text is 27 bytes long. Asking for more than 20 leaves room for where exactly the last step
  // falls.
  EXPECT_GT(state.controller().selection().end(), 20);
  tester.Tap(ByKey("report"));
  tester.host().DispatchKey({KeyEvent::Type::kDown, 'a', false, true, false});
  tester.host().DispatchKey({KeyEvent::Type::kDown, 'c', false, true, false});
  std::optional<std::string> copied;
  // The clipboard answers through a callback, and the check below relies on it having run before
  // this call returns.
  tester.host().platform().GetClipboardText([&](std::optional<std::string> t) { copied = t; });
  EXPECT_EQ(copied, "endpoint=198.51.100.7:51820");
  tester.host().CommitText("x");
  tester.SendKey(keys::kBackspace);
  EXPECT_EQ(state.controller().text(), "endpoint=198.51.100.7:51820");
  // Even when focused, the selectable text does not register for text input, so the commit above
  // has nowhere to go.
  EXPECT_EQ(tester.host().text_input_client(), nullptr);
}

}  // namespace
}  // namespace lumitrove::ui
