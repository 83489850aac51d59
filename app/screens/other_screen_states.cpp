// The other side's screen states for the rendering tool: the import screen in each of its
// states, in every accent theme. The tool writes them to screens/other/<theme>/ of the build
// directory.
#include <memory>
#include <string>
#include <vector>

#include "app/core/awg2_api_exception.h"
#include "app/core/service_settings.h"
#include "app/screens/import_profile_screen.h"
#include "app/screens/state_assets.h"
#include "app/screens/testing/scripted_clipboard.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/testing/screen_registry.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;
using ui::testing::ByKey;
using ui::testing::WidgetTester;

// One clipboard serves all the states and lives until the program ends, so a host can keep
// pointing to it. Each driver that uses it sets the answer before pressing the button, so nothing
// carries over from an earlier state.
testing::ScriptedClipboard& Clipboard() {
  static testing::ScriptedClipboard clipboard;
  return clipboard;
}

// Static because the page keeps only a pointer to it, and the message must outlive the page.
ProgressMessage& Progress() {
  static ProgressMessage progress(std::string("Проверяем код активации…"));
  return progress;
}

// The application's answer to an import: one still running, or a refused activation.
enum class Answer { kRunning, kCodeUsed };

WidgetRef ImportPage(Answer answer) {
  return ImportProfileScreen{.picker = ConfigFilePicker(QuietMessenger()),
                             .onImportResult =
                                 [answer](ImportResult) {
                                   // The refusal arrives as a failed future, the way a failing
                                   // activation reaches the page. The other answer is a future
                                   // that nobody completes.
                                   if (answer == Answer::kCodeUsed) {
                                     return ui::MakeFailedFuture<void>(std::make_exception_ptr(
                                         Awg2ApiException("activation_used", 409)));
                                   }
                                   return ui::Completer<void>().future();
                                 },
                             .progressMessage = &Progress()};
}

// Typing leaves the field focused; the picture is taken with the caret gone (Unfocus).
void Type(WidgetTester& tester, const std::string& text) {
  // The tap gives the field the focus, so that the committed text has somewhere to go.
  tester.Tap(ByKey(kImportLinkFieldKey));
  tester.host().CommitText(text);
  tester.Pump();
}

const std::string kCode = std::string(kActivationCodePrefix) + std::string(43, 'Q');

struct ImportState {
  const char* name;
  // Null when the page is pictured just as it was first built.
  std::function<void(WidgetTester&)> drive;
  Answer answer = Answer::kRunning;
};

std::vector<ImportState> ImportStates() {
  return {
      {"import-start", nullptr},
      {"import-code-used",
       [](WidgetTester& tester) {
         Type(tester, kCode);
         // Waits out the pause after typing, so the import starts by itself; the next frame shows
         // the refusal.
         tester.Pump(kAutoImportDelay);
         tester.Pump();
         Unfocus(tester);
       },
       Answer::kCodeUsed},
      {"import-damaged-link",
       [](WidgetTester& tester) {
         Type(tester, std::string(kActivationCodePrefix) + "abc");
         // Here the press starts the import, with no wait for the automatic one.
         tester.Tap(ByKey(kImportMainButtonKey));
         Unfocus(tester);
       }},
      {"import-clipboard-empty",
       [](WidgetTester& tester) {
         // The page looks up the platform only when the button is pressed, so it is enough to
         // attach the clipboard here.
         tester.host().set_platform(&Clipboard());
         Clipboard().AnswerNothing();
         tester.Tap(ByKey(kImportPasteButtonKey));
         tester.Pump();
       }},
      {"import-clipboard-failed",
       [](WidgetTester& tester) {
         tester.host().set_platform(&Clipboard());
         Clipboard().NeverAnswer();
         tester.Tap(ByKey(kImportPasteButtonKey));
         // Lets the whole read limit pass, so that the picture shows the failed read and not the
         // waiting.
         tester.Pump(kClipboardReadLimit);
         tester.Pump();
       }},
  };
}

// Registers every state once per accent theme. The builder captures theme and answer by value,
// because it outlives the loop's variables.
bool RegisterOtherStates() {
  for (AppAccentTheme theme : AllAccentThemes()) {
    for (const ImportState& state : ImportStates()) {
      AddThemedState(
          "other", theme,
          {.name = state.name,
           .build = [theme,
                     answer = state.answer] { return ThemedPage(theme, ImportPage(answer)); },
           .size = kPageWindow,
           .drive = state.drive});
    }
  }
  return true;
}

// Initialising this constant is what runs the registration at program start; its value is not
// read, hence the attribute.
[[maybe_unused]] const bool kOtherStatesRegistered = RegisterOtherStates();

}  // namespace
}  // namespace lumitrove::app
