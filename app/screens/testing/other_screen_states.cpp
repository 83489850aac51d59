// The other side's screen states for the rendering tool: the import screen in each of its
// states, in every accent theme. The tool writes them to screens/other/<theme>/ of the build
// directory.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/service_settings.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/testing/scripted_clipboard.h"
#include "app/screens/testing/state_assets.h"
#include "rpc/wire_names.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/screen_registry.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;
using ui::testing::ByKey;
using ui::testing::WidgetTester;

testing::ScriptedClipboard& Clipboard() {
  static testing::ScriptedClipboard clipboard;
  return clipboard;
}

ProgressMessage& Progress() {
  static ProgressMessage progress(std::string("Проверяем код активации…"));
  return progress;
}

// The application's answer to an import: one still running, an activation that went through,
// a refused activation, or a profile its library could not store.
enum class Answer { kRunning, kActivated, kCodeUsed, kNotSaved };

// The desktop host's file chooser, in the states that pick a file: a configuration file chosen,
// or a chosen file the host could not read and said nothing more about.
enum class Files { kUnused, kChosen, kUnreadable };

struct FileHost {
  ui::testing::ManualLoop loop;
  ui::testing::MessengerPair pair{loop.Poster()};
  ui::testing::ScriptedChannel files{pair.host(), rpc::kFilesChannel};
};

constexpr char kChosenConf[] =
    "[Interface]\nPrivateKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
    "Address = 10.8.0.2/32\nDNS = 1.1.1.1\n\n[Peer]\n"
    "PublicKey = ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
    "AllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.7:51820\n";

FileHost& HostFor(Files files) {
  static FileHost hosts[2];
  static const bool kScripted = [] {
    hosts[0].files.Reply("pickConfig",
                         ui::ValueMap{{"name", "home-server.conf"}, {"content", kChosenConf}});
    hosts[1].files.Fail("pickConfig", "file_read_failed", "");
    return true;
  }();
  (void)kScripted;
  return hosts[files == Files::kChosen ? 0 : 1];
}

ui::BinaryMessenger& PickerSide(Files files) {
  return files == Files::kUnused ? QuietMessenger() : HostFor(files).pair.app();
}

WidgetRef ImportPage(Answer answer, Files files) {
  return ImportProfileScreen{.picker = ConfigFilePicker(PickerSide(files)),
                             .on_import_result =
                                 [answer](ImportResult) {
                                   switch (answer) {
                                     case Answer::kCodeUsed:
                                       return ui::MakeFailedFuture<void>(std::make_exception_ptr(
                                           Awg2ApiException("activation_used", 409)));
                                     case Answer::kNotSaved:
                                       return ui::MakeFailedFuture<void>(std::make_exception_ptr(
                                           std::runtime_error("the library was not written")));
                                     case Answer::kActivated:
                                       return ui::MakeReadyFuture();
                                     case Answer::kRunning:
                                       break;
                                   }
                                   return ui::Completer<void>().future();
                                 },
                             .progress_message = &Progress()};
}

// Typing leaves the field focused; the picture is taken with the caret gone (Unfocus).
void Type(WidgetTester& tester, const std::string& text) {
  tester.Tap(ByKey(kImportLinkFieldKey));
  tester.host().CommitText(text);
  tester.Pump();
}

void Submit(WidgetTester& tester, const std::string& text) {
  Type(tester, text);
  tester.Tap(ByKey(kImportMainButtonKey));
  Unfocus(tester);
}

// The file button, and the host's answer delivered.
void PickFile(WidgetTester& tester, Files files) {
  tester.Tap(ByKey(kImportFileButtonKey));
  for (int i = 0; i < 3; ++i) {
    HostFor(files).loop.RunAll();
    tester.Pump();
  }
}

const std::string kCode = std::string(kActivationCodePrefix) + std::string(43, 'Q');

struct ImportState {
  const char* name;
  std::function<void(WidgetTester&)> drive;
  Answer answer = Answer::kRunning;
  Files files = Files::kUnused;
  // A spinner turns while an import runs.
  bool animates = false;
};

std::vector<ImportState> ImportStates() {
  return {
      {"import-start", nullptr},
      // A typed code imports itself a moment later; the button keeps reading so once this screen
      // has activated that code, which it never does twice.
      {"import-code-typed",
       [](WidgetTester& tester) {
         Type(tester, kCode);
         tester.Pump(kAutoImportDelay);
         tester.Pump();
         Unfocus(tester);
       },
       Answer::kActivated},
      {"import-activating",
       [](WidgetTester& tester) {
         Type(tester, kCode);
         tester.Pump(kAutoImportDelay);
         tester.Pump();
         Unfocus(tester);
       },
       Answer::kRunning, Files::kUnused, true},
      {"import-code-used",
       [](WidgetTester& tester) {
         Type(tester, kCode);
         tester.Pump(kAutoImportDelay);
         tester.Pump();
         Unfocus(tester);
       },
       Answer::kCodeUsed},
      {"import-enter-link",
       [](WidgetTester& tester) {
         tester.Tap(ByKey(kImportMainButtonKey));
         tester.Pump();
       }},
      {"import-damaged-link",
       [](WidgetTester& tester) { Submit(tester, std::string(kActivationCodePrefix) + "abc"); }},
      {"import-unsupported-format",
       [](WidgetTester& tester) { Submit(tester, "https://example.com/subscription/42"); }},
      {"import-file-working", [](WidgetTester& tester) { PickFile(tester, Files::kChosen); },
       Answer::kRunning, Files::kChosen, true},
      {"import-file-unreadable", [](WidgetTester& tester) { PickFile(tester, Files::kUnreadable); },
       Answer::kRunning, Files::kUnreadable},
      {"import-not-recognised", [](WidgetTester& tester) { PickFile(tester, Files::kChosen); },
       Answer::kNotSaved, Files::kChosen},
      {"import-clipboard-empty",
       [](WidgetTester& tester) {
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
         tester.Pump(kClipboardReadLimit);
         tester.Pump();
       }},
  };
}

bool RegisterOtherStates() {
  for (AppAccentTheme theme : AllAccentThemes()) {
    for (const ImportState& state : ImportStates()) {
      AddThemedState(
          "other", theme,
          {.name = state.name,
           .build = [theme, answer = state.answer,
                     files = state.files] { return ThemedPage(theme, ImportPage(answer, files)); },
           .size = kPageWindow,
           .drive = state.drive,
           .animates = state.animates});
    }
  }
  return true;
}

[[maybe_unused]] const bool kOtherStatesRegistered = RegisterOtherStates();

}  // namespace
}  // namespace lumitrove::app
