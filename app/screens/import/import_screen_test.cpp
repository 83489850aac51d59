// The import screen through the toolkit's driver: its texts, typing a code, the clipboard of the
// window (including one that never answers), the file picker on its channel and the page that
// closes itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/service_settings.h"
#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/testing/scripted_clipboard.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/overlay.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::Descendant;
using ui::testing::WidgetTester;

// The prefix followed by 43 filler characters is what these tests treat as a complete code: typed
// or pasted, it has to be handed over without a press of the main button.
const std::string kCode = std::string(kActivationCodePrefix) + std::string(43, 'Z');

// A configuration with one interface and one peer. The paste and file tests both rely on it being
// accepted as an AwgClientProfile.
std::string Conf() {
  return "[Interface]\nPrivateKey = AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n"
         "Address = 10.8.0.2/32\n\n[Peer]\nPublicKey = "
         "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
         "AllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example.net:51820\n";
}

class ImportScreenTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first widget is built, because the illustration and the
  // fonts are looked up in the asset directory set here.
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    LoadFontMapping(LUMITROVE_TEST_ASSET_DIR);
  }

  // The returned screen points back into the fixture: it holds the address of progress_, and its
  // callback captures this. The callback returns whatever answer_ holds at the moment of the
  // import, so a test can change the outcome between two presses without rebuilding the screen.
  // With is_subscription_busy left empty, the screen takes the subscription as not busy.
  ImportProfileScreen Screen(bool close_on_finish = false) {
    return ImportProfileScreen{.picker = ConfigFilePicker(pair_.app()),
                               .on_import_result =
                                   [this](ImportResult result) {
                                     handed_.push_back(std::move(result));
                                     return answer_;
                                   },
                               .progress_message = &progress_,
                               .close_on_finish = close_on_finish};
  }

  // The builder keeps its own copy of the screen, so a test steers a shown page through the
  // objects it points to: answer_, progress_ and clipboard_.
  void Show(ImportProfileScreen screen) {
    tester_.host().set_platform(&clipboard_);
    tester_.PumpWidget(AppThemeScope{
        .child = ui::App{.home = [screen](ui::BuildContext&) { return ui::WidgetRef(screen); }}});
  }

  // Runs what the channels queued, then a frame.
  void Settle() {
    // Two rounds are needed because an answer from the channel can lead to a frame, and that frame
    // can queue more work for the loop.
    loop_.RunAll();
    tester_.Pump();
    loop_.RunAll();
    tester_.Pump();
  }

  std::string MainButtonText() const { return TextIn(kImportMainButtonKey); }
  // The key may sit on the text itself, as with the error and progress lines, or on a control that
  // contains the text, as with the buttons, so both places are searched in that order. An absent
  // key gives an empty string, which lets a test expect "" to mean that no such line is shown.
  std::string TextIn(const char* key) const {
    for (ui::Element* e : tester_.FindAll(ByKey(key))) {
      if (const auto* text = e->widget().As<ui::Text>()) return text->text;
    }
    // The loop returns on its first pass: it takes the first text inside the control, or falls
    // through when there is none.
    for (ui::Element* e : tester_.FindAll(Descendant(ByKey(key), ui::testing::ByType<ui::Text>())))
      return e->widget().As<ui::Text>()->text;
    return "";
  }
  bool Shown(const char* key) const { return tester_.Exists(ByKey(key)); }

  // Picks out activations and skips configurations, so comparing the whole list also shows that a
  // code was handed over exactly once.
  std::vector<std::string> ActivatedCodes() const {
    std::vector<std::string> codes;
    for (const ImportResult& r : handed_) {
      if (const auto* a = std::get_if<Awg2ActivationImport>(&r)) codes.push_back(a->code);
    }
    return codes;
  }

  // The order of the members matters: pair_ is built from loop_'s poster and files_ from pair_.
  // The tester_ comes last and is therefore destroyed first, while the progress message and
  // clipboard its screen points to still exist.
  ui::testing::ManualLoop loop_;
  ui::testing::MessengerPair pair_{loop_.Poster()};
  ui::testing::ScriptedChannel files_{pair_.host(), "lumitrove/files"};
  testing::ScriptedClipboard clipboard_;
  ProgressMessage progress_{std::nullopt};
  // Ready by default, so an import succeeds at once unless a test replaces it.
  ui::Future<void> answer_ = ui::MakeReadyFuture();
  std::vector<ImportResult> handed_;
  WidgetTester tester_{{460, 900}};
};

TEST_F(ImportScreenTest, ShowsItsWaysToImport) {
  Show(Screen());
  EXPECT_TRUE(Shown(kImportIllustrationKey));
  EXPECT_TRUE(tester_.Exists(ByText("Ссылка подписки")));
  EXPECT_EQ(MainButtonText(), "Добавить подписку");
  EXPECT_TRUE(tester_.Exists(ByText("или")));
  EXPECT_TRUE(tester_.Exists(ByText("Загрузить файл .conf")));
  EXPECT_TRUE(tester_.Exists(ByText("Готовая конфигурация подключения")));
  EXPECT_TRUE(tester_.Exists(ByText("Вставить из буфера")));
  EXPECT_FALSE(Shown(kImportErrorKey));
  EXPECT_FALSE(Shown(kImportProgressKey));

  tester_.Tap(ByKey(kImportMainButtonKey));
  tester_.Pump();
  EXPECT_EQ(TextIn(kImportErrorKey), "Введите ссылку подписки");
  EXPECT_EQ(MainButtonText(), "Повторить");
}

TEST_F(ImportScreenTest, TypedCodeActivatesWithTheApplicationsProgress) {
  answer_ = ui::Completer<void>().future();  // the activation is still running
  Show(Screen());
  tester_.Tap(ByKey(kImportLinkFieldKey));
  ASSERT_NE(tester_.host().text_input_client(), nullptr);
  // The two leading spaces must not reach the application: the code expected below is without
  // them.
  tester_.host().CommitText("  " + kCode);
  tester_.Pump();
  EXPECT_EQ(MainButtonText(), "Активировать подписку");
  // Recognising the code only changes the button's text; nothing is handed over until
  // kAutoImportDelay has passed.
  EXPECT_TRUE(handed_.empty());

  tester_.Pump(kAutoImportDelay);
  tester_.Pump();
  EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kCode});
  EXPECT_EQ(MainButtonText(), "Добавляем подписку…");
  // At this point progress_ still holds no message, so this is the screen's own text. Once the
  // application sets a message, that one takes its place.
  EXPECT_EQ(TextIn(kImportProgressKey), "Подключаем подписку…");
  progress_.set(std::string("Готовим серверы…"));
  tester_.Pump();
  EXPECT_EQ(TextIn(kImportProgressKey), "Готовим серверы…");

  // Nothing else starts while it runs.
  clipboard_.AnswerWith(Conf());
  // While busy the button has no tap handler, so the clipboard is not even read, although an
  // answer is waiting there.
  tester_.Tap(ByKey(kImportPasteButtonKey));
  tester_.Pump();
  EXPECT_EQ(clipboard_.reads(), 0);
}

// Ten megabytes pasted with Ctrl+V into the link field leave only what a link could need.
TEST_F(ImportScreenTest, AHugePasteIntoTheLinkFieldKeepsNoMoreThanALinkNeeds) {
  Show(Screen());
  tester_.Tap(ByKey(kImportLinkFieldKey));
  clipboard_.AnswerWith(std::string(10 << 20, 'a'));
  tester_.host().DispatchKey(ui::KeyEvent{ui::KeyEvent::Type::kDown, 'v', false, true, false});
  tester_.Pump();
  auto& field = tester_.StateOf<ui::TextFieldState>(ByKey(kImportLinkFieldKey));
  // The number is the field's own limit, kMaxLinkBytes, which is private to the screen's source.
  // Of the 10 << 20 = 10485760 characters pasted, 2048 remain.
  EXPECT_EQ(field.controller().text(), std::string(2048, 'a'));
}

// A clipboard owner that never answers must not leave the paste button waiting for good.
TEST_F(ImportScreenTest, ClipboardThatNeverAnswersEndsWithItsTextAndPasteWorksAgain) {
  Show(Screen());
  clipboard_.NeverAnswer();
  tester_.Tap(ByKey(kImportPasteButtonKey));
  // Moves the time on by the whole read limit, at which the unanswered read is given up and the
  // error text appears.
  tester_.Pump(kClipboardReadLimit);
  tester_.Pump();
  EXPECT_EQ(TextIn(kImportErrorKey), "Не удалось прочитать буфер обмена. Вставьте ссылку в поле.");

  clipboard_.AnswerWith(kCode);
  tester_.Tap(ByKey(kImportPasteButtonKey));
  tester_.Pump();
  tester_.Pump();
  // Two reads, one for each press: the first, still unanswered, does not block the second.
  EXPECT_EQ(clipboard_.reads(), 2);
  EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kCode});
}

struct PasteCase {
  const char* name;
  // No value means that the clipboard answers with nothing, which is a different case from a blank
  // text.
  std::optional<std::string> clipboard;
  bool profile;  // a configuration is handed over
  // Empty when no error line may appear, since TextIn gives "" for an absent line.
  std::string error;
};

// A fixture of its own, so that only the paste test takes parameters while the tests above stay
// plain.
class ImportPasteScreenTest : public ImportScreenTest,
                              public ::testing::WithParamInterface<PasteCase> {};

TEST_P(ImportPasteScreenTest, PastesFromTheWindowsClipboard) {
  Show(Screen());
  if (GetParam().clipboard) {
    clipboard_.AnswerWith(*GetParam().clipboard);
  } else {
    clipboard_.AnswerNothing();
  }
  tester_.Tap(ByKey(kImportPasteButtonKey));
  tester_.Pump();
  tester_.Pump();
  EXPECT_EQ(handed_.size(), GetParam().profile ? 1u : 0u);
  if (GetParam().profile) {
    EXPECT_NE(std::get_if<AwgClientProfile>(&handed_[0]), nullptr);
  }
  EXPECT_EQ(TextIn(kImportErrorKey), GetParam().error);
}

// A text of only spaces and line breaks must end with the same message as no text at all, while a
// web address that is not a connect link gets the message about an unsupported format.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, ImportPasteScreenTest,
    ::testing::Values(PasteCase{"Configuration", Conf(), true, ""},
                      PasteCase{"Nothing", std::nullopt, false, "В буфере обмена нет конфигурации"},
                      PasteCase{"Blank", "  \n", false, "В буфере обмена нет конфигурации"},
                      PasteCase{"ForeignLink", "https://example.org/profile", false,
                                "Этот формат подписки пока не поддерживается. Загрузите файл "
                                ".conf или вставьте готовую конфигурацию из буфера."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportScreenTest, PickedFileBecomesAProfileNamedAfterIt) {
  // The reply is set before the press, so the channel already has it when the picker asks.
  files_.Reply("pickConfig", ui::ValueMap{{"name", "Офис.conf"}, {"content", Conf()}});
  Show(Screen());
  tester_.Tap(ByKey(kImportFileButtonKey));
  Settle();
  // Exactly one call and one result are required before the first result is looked at below.
  ASSERT_EQ(files_.calls().size(), 1u);
  ASSERT_EQ(handed_.size(), 1u);
  const auto* profile = std::get_if<AwgClientProfile>(&handed_[0]);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->name, "Офис");
  EXPECT_FALSE(Shown(kImportErrorKey));
}

TEST_F(ImportScreenTest, FileTheHostRefusesShowsItsMessage) {
  files_.Fail("pickConfig", "file_too_large", "Файл слишком большой");
  Show(Screen());
  tester_.Tap(ByKey(kImportFileButtonKey));
  Settle();
  // The host's message is shown word for word, not replaced by a text of the screen's own.
  EXPECT_EQ(TextIn(kImportErrorKey), "Файл слишком большой");
  EXPECT_EQ(MainButtonText(), "Повторить");
}

// Opened as a page, the screen leaves after a successful import and stays after a failed one.
TEST_F(ImportScreenTest, PageClosesItselfAfterASuccess) {
  // Show is not used here, because the page has to lie over another route to have something to
  // return to; the clipboard is therefore attached by hand.
  tester_.host().set_platform(&clipboard_);
  ui::BuildContext* below_navigator = nullptr;
  tester_.PumpWidget(AppThemeScope{.child = ui::App{.home = [&](ui::BuildContext&) {
                                     // Navigator::Of needs a context that lies below the
                                     // navigator, so an empty home page is built only to hand one
                                     // out.
                                     return ui::WidgetRef(ui::Builder{[&](ui::BuildContext& c) {
                                       below_navigator = &c;
                                       return ui::WidgetRef(ui::SizedBox{});
                                     }});
                                   }}});
  const ImportProfileScreen page = Screen(/*close_on_finish=*/true);
  ui::Navigator::Of(*below_navigator)
      .Push(std::make_shared<ui::PageRoute>(
          [page](ui::BuildContext&) -> ui::WidgetRef { return page; }));
  tester_.PumpAndSettle();
  ASSERT_TRUE(Shown(kImportPasteButtonKey));

  // The application recognises the text but fails to take it. The page must stay open and show its
  // own message, not the exception's "store".
  answer_ = ui::MakeFailedFuture<void>(std::make_exception_ptr(std::runtime_error("store")));
  clipboard_.AnswerWith(Conf());
  tester_.Tap(ByKey(kImportPasteButtonKey));
  tester_.PumpAndSettle();
  EXPECT_TRUE(Shown(kImportPasteButtonKey));
  EXPECT_EQ(TextIn(kImportErrorKey), "Конфигурация не распознана");

  answer_ = ui::MakeReadyFuture();
  // The clipboard still holds the same configuration; only answer_ has changed, so the closing can
  // be put down to the success alone.
  tester_.Tap(ByKey(kImportPasteButtonKey));
  tester_.PumpAndSettle();
  EXPECT_FALSE(Shown(kImportPasteButtonKey));
}

}  // namespace
}  // namespace lumitrove::app
