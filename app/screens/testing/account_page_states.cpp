// The account link's failure for the rendering tool: «Личный кабинет» on the subscription's card
// tapped, the desktop host unable to open a browser, and the snack bar naming the address to
// type, in every accent theme under screens/home/<theme>/.
#include <memory>
#include <string>
#include <utility>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/account_page.h"
#include "app/screens/home/home_group_card.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/scripted_home_side.h"
#include "app/screens/testing/state_assets.h"
#include "rpc/wire_names.h"
#include "ui/async/spawn.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;
using ui::testing::WidgetTester;

constexpr char kSubscriptionGroup[] = "awg2:sub-1";

// A desktop host that has no browser to open the account page in.
struct BrowserlessHost {
  ui::testing::ManualLoop loop;
  ui::testing::MessengerPair pair{loop.Poster()};
  ui::testing::ScriptedChannel links{pair.host(), rpc::kLinksChannel};
};

BrowserlessHost& AccountHost() {
  static BrowserlessHost* const kHost = [] {
    auto* host = new BrowserlessHost();
    host->links.Fail("openAccount", "account_open_failed", "Не удалось открыть личный кабинет.");
    return host;
  }();
  return *kHost;
}

// The subscription's three servers, as the native side lists them.
testing::ScriptedHomeSide& SubscriptionSide() {
  static testing::ScriptedHomeSide* const kSide = [] {
    auto* side = new testing::ScriptedHomeSide();
    for (const auto& [id, title] :
         {std::pair{"de", "Germany | Frankfurt"}, std::pair{"fi", "Finland | Helsinki"},
          std::pair{"nl", "Netherlands | Amsterdam"}}) {
      AwgClientProfile profile = testing::Profile(id);
      profile.name = title;
      side->catalogue.push_back(LocationModel::FromProfile(profile, testing::Fingerprint('a')));
    }
    return side;
  }();
  return *kSide;
}

std::shared_ptr<const ClientRuntimeRegistry> AccountHolderLibrary() {
  ClientLibrary library;
  for (const LocationModel& location : SubscriptionSide().catalogue) {
    AwgClientProfile profile = testing::Profile(location.profile_id);
    profile.name = location.title;
    profile.source = AwgProfileSource::kSubscription;
    library.profiles.push_back(profile);
  }
  library.selected_profile_id = "fi";
  library.awg2_session = ActiveSession();
  return RegistryOf(std::move(library));
}

// The home tab in the shell, its account link wired as the application wires it: through the
// desktop host, with the snack bar of the window above the shell.
WidgetRef ShellWithAccountLink(AppAccentTheme theme) {
  AppSession session;
  session.email = "anna.petrova@example.org";
  session.display_name = "Анна Петрова";
  const WidgetRef shell = ui::Builder{.builder = [session, theme](ui::BuildContext& context) {
    ui::BuildContext* here = &context;
    return WidgetRef(LumitroveShell{
        .session = session,
        .accent_theme = theme,
        .library_revision = 1,
        .messenger = &AccountHost().pair.app(),
        .home = HomeScreen{.native = &SubscriptionSide(),
                           .library_revision = 1,
                           .on_open_account = [here] { ui::Spawn(OpenLumitroveAccount(*here)); }}});
  }};
  return ThemedPage(theme, shell,
                    {.messenger = &AccountHost().pair.app(), .library = AccountHolderLibrary()});
}

bool RegisterAccountPageStates() {
  for (AppAccentTheme theme : AllAccentThemes()) {
    AddThemedState("home", theme,
                   {.name = "account-page-failed",
                    .build = [theme] { return ShellWithAccountLink(theme); },
                    .size = kPageWindow,
                    .drive =
                        [](WidgetTester& tester) {
                          tester.Pump(std::chrono::milliseconds(300));
                          tester.Tap(ui::testing::ByKey(std::string(kGroupAccountKeyPrefix) +
                                                        kSubscriptionGroup));
                          for (int i = 0; i < 3; ++i) {
                            AccountHost().loop.RunAll();
                            tester.Pump(std::chrono::milliseconds(100));
                          }
                        },
                    // The home screen polls the tunnel's status for as long as it is shown.
                    .animates = true});
  }
  return true;
}

[[maybe_unused]] const bool kAccountPageStatesRegistered = RegisterAccountPageStates();

}  // namespace
}  // namespace lumitrove::app
