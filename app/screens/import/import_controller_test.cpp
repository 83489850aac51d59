/*
 * Drives the controller through faked sides and hooks on a virtual clock, so pauses and time
 * limits pass without real waiting. The fixture records what is handed over, placed in the field
 * and closed, and lets a test swap the clipboard, picker or application reply between steps.
 * Parameterised suites cover field submits, pastes, application failures and picked files; single
 * tests cover timing, repeats, button texts and closing. Each test calls Make first, acts, and
 * lets the scheduler run before checking what an import did.
 */
#include "app/screens/import/import_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/parsing/awg_config_parser.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "app/core/service_settings.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "ui/async/future.h"
#include "ui/async/invoke_method.h"
#include "ui/async/testing/virtual_time_test.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// The tests count the prefix plus 43 characters as a whole code; the same text with one more
// character, or with only abc after the prefix, is expected not to be one.
const std::string kCode = std::string(kActivationCodePrefix) + std::string(43, 'A');
const std::string kOtherCode = std::string(kActivationCodePrefix) + std::string(43, 'B');
const std::string kLink = "lumitrove://connect?code=" + kCode;
const std::string kBotLink = "https://" + std::string(kBotHost) + "/connect?code=" + kCode;

// Repeated here because the controller's texts have internal linkage; a change of wording there
// must be made here too or the comparisons fail.
constexpr char kEnterLink[] = "Введите ссылку подписки";
constexpr char kDamaged[] = "Ссылка подписки повреждена или скопирована не полностью";
constexpr char kUnsupported[] =
    "Этот формат подписки пока не поддерживается. Загрузите файл .conf или вставьте готовую "
    "конфигурацию из буфера.";
constexpr char kNotRecognised[] = "Конфигурация не распознана";
constexpr char kActivationFailed[] = "Не удалось добавить подписку. Попробуйте ещё раз.";
constexpr char kClipboardFailed[] = "Не удалось прочитать буфер обмена. Вставьте ссылку в поле.";
constexpr char kClipboardEmpty[] = "В буфере обмена нет конфигурации";

// A configuration the parser accepts. It carries no name of its own, so the file cases can expect
// the profile to be named after the file.
std::string Conf() {
  return "[Interface]\nPrivateKey = AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n"
         "Address = 10.8.0.2/32\n\n[Peer]\nPublicKey = "
         "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
         "AllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example.net:51820\n";
}

// What the parser itself says about a text it refuses.
std::string ParserRefusal(const std::string& text) {
  try {
    AwgConfigParser::Parse(text, "");
  } catch (const FormatError& e) {
    return e.message();
  }
  // Returned when the parser accepts the text; a case built on it then fails, because the
  // controller would hand over a profile instead of showing an error.
  return "(parsed)";
}

template <typename E>
std::exception_ptr ErrorPtr(E error) {
  return std::make_exception_ptr(std::move(error));
}

class ImportControllerTest : public ui::testing::VirtualTimeTest {
 protected:
  ImportController& Make(bool close_on_finish = false) {
    // The lambdas look up the fixture's functions at each call, so a test may replace on_import_,
    // clipboard_ or pick_ after Make and the next import uses the new one.
    ImportSides sides{
        .pick_file = [this] { return pick_(); },
        .read_clipboard = [this] { return clipboard_(); },
        .on_import_result =
            [this](ImportResult result) {
              // Recorded before the reply is asked for, so failed hand-overs count too.
              handed_.push_back(result);
              return on_import_(std::move(result));
            },
        .is_subscription_busy = [this] { return external_busy_; },
    };
    ImportViewHooks hooks{
        .changed = [this] { ++changes_; },
        .place_in_field = [this](const std::string& text) { placed_.push_back(text); },
        .close = [this] { ++closed_; },
    };
    controller_ =
        std::make_unique<ImportController>(std::move(sides), std::move(hooks), close_on_finish);
    return *controller_;
  }

  // The codes of the activations handed to the application, in order.
  std::vector<std::string> ActivatedCodes() const {
    std::vector<std::string> codes;
    for (const ImportResult& r : handed_) {
      if (const auto* a = std::get_if<Awg2ActivationImport>(&r)) codes.push_back(a->code);
    }
    return codes;
  }
  // Looks at the last result only, and gives null when that is an activation. The pointer goes
  // into handed_, so a further import may invalidate it.
  const AwgClientProfile* HandedProfile() const {
    return handed_.empty() ? nullptr : std::get_if<AwgClientProfile>(&handed_.back());
  }

  // By default the application accepts at once, the clipboard holds no text and the user cancels
  // the picker.
  std::function<ui::Future<void>(ImportResult)> on_import_ = [](ImportResult) {
    return ui::MakeReadyFuture();
  };
  std::function<ui::Future<std::optional<std::string>>()> clipboard_ = [] {
    return ui::MakeReadyFuture(std::optional<std::string>());
  };
  std::function<ui::Future<std::optional<ConfigFileSelection>>()> pick_ = [] {
    return ui::MakeReadyFuture(std::optional<ConfigFileSelection>());
  };
  bool external_busy_ = false;
  std::vector<ImportResult> handed_;
  std::vector<std::string> placed_;
  int changes_ = 0;
  int closed_ = 0;
  // Declared last so that it is destroyed first, while the recorders and functions its callbacks
  // reach are still there.
  std::unique_ptr<ImportController> controller_;
};

TEST_F(ImportControllerTest, TypedCodeActivatesItselfOncePausedTyping) {
  ImportController& c = Make();
  c.SubscriptionChanged(kLink.substr(0, kLink.size() - 1));
  c.SubscriptionChanged(kLink);
  scheduler_.Advance(149ms);
  EXPECT_TRUE(handed_.empty());
  // More typing that keeps the code starts the pause again.
  c.SubscriptionChanged(kLink + " ");
  // The pause now counts from 149 ms: at 249 ms the first timer would already have fired, and the
  // import comes at 299 ms.
  scheduler_.Advance(100ms);
  EXPECT_TRUE(handed_.empty());
  scheduler_.Advance(50ms);
  EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kCode});
}

TEST_F(ImportControllerTest, OnlyTheCodeStillInTheFieldActivates) {
  ImportController& c = Make();
  c.SubscriptionChanged(kCode);
  scheduler_.Advance(100ms);
  // At 100 ms the first code's timer is dropped 50 ms before its end; at 200 ms the second goes
  // the same way.
  c.SubscriptionChanged(kOtherCode);
  scheduler_.Advance(100ms);
  c.SubscriptionChanged(kOtherCode + "x");  // no code any more
  scheduler_.Advance(1s);
  EXPECT_TRUE(handed_.empty());

  c.SubscriptionChanged(kOtherCode);
  scheduler_.Advance(150ms);
  EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kOtherCode});
}

struct SubmitCase {
  const char* name;
  std::string field;
  std::string error;  // empty: the code is activated
};

class ImportSubmitTest : public ImportControllerTest,
                         public testing::WithParamInterface<SubmitCase> {};

TEST_P(ImportSubmitTest, FieldTakesSubscriptionsOnly) {
  ImportController& c = Make();
  c.SubscriptionChanged(GetParam().field);
  c.ImportSubscription();
  scheduler_.RunQueued();
  if (GetParam().error.empty()) {
    EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kCode});
    EXPECT_FALSE(c.error());
    return;
  }
  EXPECT_TRUE(handed_.empty());
  EXPECT_EQ(c.error().value_or(""), GetParam().error);
  EXPECT_FALSE(c.working());
  EXPECT_EQ(c.MainButtonText(), "Повторить");
  // Typing clears the error and the retry wording.
  c.SubscriptionChanged(GetParam().field + "x");
  EXPECT_FALSE(c.error());
  EXPECT_EQ(c.MainButtonText(), "Добавить подписку");
}

// A configuration is refused in the field although a paste takes it, because a submit asks for
// subscriptions only. A page on the bot host without a code counts as a damaged link, while
// another web address is an unsupported format. The spaces around the bare code are trimmed before
// parsing.
INSTANTIATE_TEST_SUITE_P(
    Texts, ImportSubmitTest,
    testing::Values(SubmitCase{"Blank", "  ", kEnterLink},
                    SubmitCase{"WebLinkWithoutCode", "https://example.com/sub", kUnsupported},
                    SubmitCase{"DamagedCode", std::string(kActivationCodePrefix) + "abc", kDamaged},
                    SubmitCase{"BotPageWithoutCode",
                               "https://" + std::string(kBotHost) + "/connect", kDamaged},
                    SubmitCase{"ConfigurationText", Conf(), kUnsupported},
                    SubmitCase{"BareCode", " " + kCode + " ", ""},
                    SubmitCase{"BotLink", kBotLink, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PasteCase {
  const char* name;
  std::optional<std::string> clipboard;
  bool placed;          // the text goes into the field first
  std::string outcome;  // "activation", "profile", or the error
};

class ImportPasteTest : public ImportControllerTest,
                        public testing::WithParamInterface<PasteCase> {};

TEST_P(ImportPasteTest, PastedTextImportsAtOnce) {
  ImportController& c = Make();
  clipboard_ = [] { return ui::MakeReadyFuture(GetParam().clipboard); };
  c.Paste();
  scheduler_.RunQueued();
  // Links go into the field even when their import then fails; the configuration cases leave the
  // field alone.
  if (GetParam().placed) {
    ASSERT_EQ(placed_.size(), 1u);
    // A case that expects placing must hold clipboard text, since this dereferences it.
    EXPECT_EQ(placed_[0], Trim(*GetParam().clipboard));
    EXPECT_EQ(c.FieldText(), placed_[0]);
  } else {
    EXPECT_TRUE(placed_.empty());
  }
  if (GetParam().outcome == "activation") {
    EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kCode});
  } else if (GetParam().outcome == "profile") {
    ASSERT_NE(HandedProfile(), nullptr);
    EXPECT_EQ(HandedProfile()->endpoint, "vpn.example.net:51820");
  } else {
    EXPECT_TRUE(handed_.empty());
    EXPECT_EQ(c.error().value_or(""), GetParam().outcome);
  }
  EXPECT_FALSE(c.working());
}

// The link's trailing line break is cut for the field but left in the text that is parsed. For the
// broken configuration the parser's own words are expected, so the case follows the parser when
// its message changes.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, ImportPasteTest,
    testing::Values(PasteCase{"Configuration", Conf(), false, "profile"},
                    PasteCase{"ActivationLink", kLink + "\n", true, "activation"},
                    PasteCase{"DamagedLink", "lumitrove://connect?code=abc", true, kDamaged},
                    PasteCase{"WebLink", "https://example.com/sub", true, kUnsupported},
                    PasteCase{"BrokenConfiguration", "[Interface]\nAddress = x\n", false,
                              ParserRefusal("[Interface]\nAddress = x\n")},
                    PasteCase{"Blank", " \n ", false, kClipboardEmpty},
                    PasteCase{"NoText", std::nullopt, false, kClipboardEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportControllerTest, FailedClipboardReadEndsAndPasteWorksAgain) {
  ImportController& c = Make();
  clipboard_ = [] {
    return ui::MakeFailedFuture<std::optional<std::string>>(
        ErrorPtr(std::runtime_error("clipboard owner vanished")));
  };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(c.error().value_or(""), kClipboardFailed);

  // This works only if the failed read cleared reading_clipboard_, as Paste otherwise returns at
  // once.
  clipboard_ = [] { return ui::MakeReadyFuture(std::optional<std::string>(kCode)); };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(ActivatedCodes(), std::vector<std::string>{kCode});
}

TEST_F(ImportControllerTest, ClipboardThatNeverAnswersEndsAfterItsLimit) {
  ImportController& c = Make();
  // Left open on purpose: its future stays pending, so only the time limit can end the read.
  ui::Completer<std::optional<std::string>> never;
  clipboard_ = [&] { return never.future(); };
  c.Paste();
  c.Paste();  // ignored while the first read runs
  // The limit is 5 s: at 4,999 ms no error may show yet, and the next millisecond brings it.
  scheduler_.Advance(kClipboardReadLimit - 1ms);
  EXPECT_FALSE(c.error());
  scheduler_.Advance(1ms);
  EXPECT_EQ(c.error().value_or(""), kClipboardFailed);

  clipboard_ = [] { return ui::MakeReadyFuture(std::optional<std::string>(Conf())); };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_NE(HandedProfile(), nullptr);
}

struct FailureCase {
  const char* name;
  bool activation;  // the import is an activation, else a pasted configuration
  std::exception_ptr error;
  std::string text;
};

class ImportFailureTest : public ImportControllerTest,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(ImportFailureTest, ApplicationFailureEndsAsOneText) {
  ImportController& c = Make();
  on_import_ = [](ImportResult) { return ui::MakeFailedFuture<void>(GetParam().error); };
  clipboard_ = [] {
    return ui::MakeReadyFuture(std::optional<std::string>(GetParam().activation ? kCode : Conf()));
  };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(c.error().value_or(""), GetParam().text);
  EXPECT_FALSE(c.working());
  EXPECT_FALSE(c.ControlsBusy());
}

// Errors with a text for the user show it; for a plain runtime error the word boom is dropped, and
// the fallback depends on whether an activation or a configuration was running.
INSTANTIATE_TEST_SUITE_P(
    Errors, ImportFailureTest,
    testing::Values(FailureCase{"ServiceErrorShowsItsPublicText", true,
                                ErrorPtr(Awg2ApiException("activation_used", 409)),
                                "Эта ссылка уже использована на другом устройстве."},
                    FailureCase{
                        "FormatErrorShowsItsMessage", true,
                        ErrorPtr(FormatError("Сервер вернул неподдерживаемую конфигурацию")),
                        "Сервер вернул неподдерживаемую конфигурацию"},
                    FailureCase{"OtherActivationFailure", true,
                                ErrorPtr(std::runtime_error("boom")), kActivationFailed},
                    FailureCase{"OtherProfileFailure", false, ErrorPtr(std::runtime_error("boom")),
                                kNotRecognised}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportControllerTest, ScreenNeverActivatesTheSameCodeTwice) {
  ImportController& c = Make();
  c.SubscriptionChanged(kCode);
  c.ImportSubscription();
  scheduler_.RunQueued();
  ASSERT_EQ(ActivatedCodes().size(), 1u);
  EXPECT_FALSE(c.working());

  // Three further ways to the remembered code: a submit and a paste end in ConsumeInput without a
  // hand-over, and the retyped code does not even arm the timer.
  c.ImportSubscription();
  c.SubscriptionChanged(kCode + " ");
  scheduler_.Advance(1s);
  clipboard_ = [] { return ui::MakeReadyFuture(std::optional<std::string>(kLink)); };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(ActivatedCodes().size(), 1u);

  c.SubscriptionChanged(kOtherCode);
  scheduler_.Advance(150ms);
  EXPECT_EQ(ActivatedCodes(), (std::vector<std::string>{kCode, kOtherCode}));
}

TEST_F(ImportControllerTest, FailedActivationMayBeRetriedWithTheSameCode) {
  ImportController& c = Make();
  // Only a success stores the code, so the second submit is not taken for a repeat; both attempts
  // are in handed_.
  on_import_ = [](ImportResult) {
    return ui::MakeFailedFuture<void>(ErrorPtr(Awg2ApiException("network_timeout", 0)));
  };
  c.SubscriptionChanged(kCode);
  c.ImportSubscription();
  scheduler_.RunQueued();
  on_import_ = [](ImportResult) { return ui::MakeReadyFuture(); };
  c.ImportSubscription();
  scheduler_.RunQueued();
  EXPECT_EQ(ActivatedCodes().size(), 2u);
}

TEST_F(ImportControllerTest, PageClosesAfterASuccessOnly) {
  ImportController& c = Make(/*close_on_finish=*/true);
  // An incomplete configuration fails in the parser, so Finish and its close hook are not reached.
  clipboard_ = [] { return ui::MakeReadyFuture(std::optional<std::string>("[Interface]\n")); };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(closed_, 0);
  clipboard_ = [] { return ui::MakeReadyFuture(std::optional<std::string>(Conf())); };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(closed_, 1);
}

TEST_F(ImportControllerTest, ButtonAndProgressFollowTheRunningWork) {
  ImportController& c = Make();
  EXPECT_EQ(c.MainButtonText(), "Добавить подписку");
  EXPECT_EQ(c.MainButtonIcon(), ImportButtonIcon::kAddLink);
  EXPECT_FALSE(c.ProgressText(std::nullopt));
  c.SubscriptionChanged(kLink);
  EXPECT_EQ(c.MainButtonText(), "Активировать подписку");
  EXPECT_EQ(c.MainButtonIcon(), ImportButtonIcon::kVerified);

  // Held open so that the state during the import can be read; completing it lets Finish clear the
  // flags.
  ui::Completer<void> activation;
  on_import_ = [&](ImportResult) { return activation.future(); };
  c.ImportSubscription();
  scheduler_.RunQueued();
  EXPECT_TRUE(c.ControlsBusy());
  EXPECT_EQ(c.MainButtonText(), "Добавляем подписку…");
  EXPECT_EQ(c.MainButtonIcon(), ImportButtonIcon::kSpinner);
  EXPECT_EQ(c.ProgressText(std::nullopt), "Подключаем подписку…");
  EXPECT_EQ(c.ProgressText(" "), "Подключаем подписку…");
  EXPECT_EQ(c.ProgressText("Загружаем серверы…"), "Загружаем серверы…");
  activation.Complete();
  scheduler_.RunQueued();
  EXPECT_FALSE(c.ControlsBusy());

  // A configuration being added is not a subscription.
  ui::Completer<void> adding;
  on_import_ = [&](ImportResult) { return adding.future(); };
  clipboard_ = [] { return ui::MakeReadyFuture(std::optional<std::string>(Conf())); };
  c.Paste();
  scheduler_.RunQueued();
  EXPECT_EQ(c.MainButtonText(), "Добавляем профиль…");
  // The application's progress text is ignored here, since activating_ is false and no outside
  // subscription work is reported.
  EXPECT_FALSE(c.ProgressText("Загружаем серверы…"));
  adding.Complete();
  scheduler_.RunQueued();

  // The application's own activation keeps every control busy.
  external_busy_ = true;
  // The busy callback is asked on each call, so flipping the flag takes effect without any import
  // or notification.
  EXPECT_TRUE(c.ControlsBusy());
  EXPECT_EQ(c.MainButtonText(), "Добавляем подписку…");
  EXPECT_EQ(c.ProgressText("Загружаем серверы…"), "Загружаем серверы…");
}

struct FileCase {
  const char* name;
  std::function<ui::Future<std::optional<ConfigFileSelection>>()> pick;
  std::string outcome;  // "" for nothing at all, "profile:<name>", or the error
};

class ImportFileTest : public ImportControllerTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ImportFileTest, PickedFileImportsAsAConfiguration) {
  ImportController& c = Make();
  pick_ = GetParam().pick;
  c.PickFile();
  scheduler_.RunQueued();
  EXPECT_FALSE(c.working());
  const std::string& outcome = GetParam().outcome;
  // The search from position 0 is a prefix test, and 8 is the length of that prefix, so
  // profile:Office is compared as Office. An empty outcome matches an absent error through
  // value_or.
  if (outcome.rfind("profile:", 0) == 0) {
    ASSERT_NE(HandedProfile(), nullptr);
    EXPECT_EQ(HandedProfile()->name, outcome.substr(8));
    EXPECT_FALSE(c.error());
  } else {
    EXPECT_TRUE(handed_.empty());
    EXPECT_EQ(c.error().value_or(""), outcome);
  }
}

auto Picked(std::string name, std::string content) {
  // Captured by value, because the function is stored in the case and runs after this call has
  // returned.
  return [name, content] {
    return ui::MakeReadyFuture(
        std::optional<ConfigFileSelection>(ConfigFileSelection{name, content}));
  };
}
template <typename E>
auto PickFails(E error) {
  return
      [error] { return ui::MakeFailedFuture<std::optional<ConfigFileSelection>>(ErrorPtr(error)); };
}

// The extension is cut whatever its case, and a name without one is used whole. A platform error
// with an empty message gives the fixed file text. The plugin error is expected to fall through to
// the general text, so it must not be caught as a platform error.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportFileTest,
    testing::Values(
        FileCase{"Cancelled",
                 [] { return ui::MakeReadyFuture(std::optional<ConfigFileSelection>()); }, ""},
        FileCase{"ExtensionInCapitals", Picked("Office.CONF", Conf()), "profile:Office"},
        FileCase{"NameWithoutExtension", Picked("office-vpn", Conf()), "profile:office-vpn"},
        FileCase{"NotAConfiguration", Picked("notes.conf", "hello"), ParserRefusal("hello")},
        FileCase{"HostErrorShowsItsMessage",
                 PickFails(ui::PlatformError("file_too_large", "Файл больше 512 КБ", ui::Value())),
                 "Файл больше 512 КБ"},
        FileCase{"HostErrorWithoutMessage",
                 PickFails(ui::PlatformError("file_unreadable", "", ui::Value())),
                 "Не удалось открыть файл"},
        FileCase{"EmptyFile", PickFails(FormatError("Выбранный файл пуст")), "Выбранный файл пуст"},
        FileCase{"NoPicker", PickFails(ui::MissingPluginError("lumitrove/files", "pickConfig")),
                 kNotRecognised}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportControllerTest, FileThatCannotBeStoredSaysSoInsteadOfUnrecognised) {
  ImportController& c = Make();
  // The file was picked and parsed, so the failure comes from storing it; the service error's
  // public text must reach the error line through FailureText.
  on_import_ = [](ImportResult) {
    return ui::MakeFailedFuture<void>(ErrorPtr(Awg2ApiException("storage_unavailable", 0)));
  };
  pick_ = Picked("home.conf", Conf());
  c.PickFile();
  scheduler_.RunQueued();
  EXPECT_EQ(c.error().value_or(""), Awg2ApiException("storage_unavailable", 0).PublicMessage());
}

// Sets the flag only after the service answers, so a coroutine ended while waiting leaves it
// false. The flag must outlive the coroutine.
ui::Future<void> Activation(ui::Future<void> service, bool* done) {
  co_await service;
  *done = true;
}

TEST_F(ImportControllerTest, ClosingTheScreenDoesNotCancelTheActivationItStarted) {
  ImportController& c = Make(/*close_on_finish=*/true);
  ui::Completer<void> service;
  bool done = false;
  on_import_ = [&](ImportResult) { return Activation(service.future(), &done); };
  c.SubscriptionChanged(kCode);
  c.ImportSubscription();
  scheduler_.RunQueued();
  // Ends the controller's own wait while the activation is suspended; the waiter spawned in Finish
  // keeps it going. The reference c must not be used after this.
  controller_.reset();
  service.Complete();
  scheduler_.RunQueued();
  EXPECT_TRUE(done);
  // Finish was ended with the controller, so the close hook is not called for a page that is
  // already gone.
  EXPECT_EQ(closed_, 0);
}

}  // namespace
}  // namespace lumitrove::app
