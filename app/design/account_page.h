#pragma once

#include <string>
#include <string_view>

#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

// The service portal's host name, which the renewal banner shows.
std::string_view PortalHost();
// What a user reads when the browser could not be opened: the account page's address to type.
std::string AccountPageFailureText();

// Asks the desktop host to open the user's account page in a browser ("openAccount" on
// "lumitrove/links"). Completes with true when the host did, false on any failure of the call
// (an error answer, no handler); it never completes with an error.
ui::Future<bool> RequestAccountPage(ui::BinaryMessenger& messenger);

// The account buttons' action: asks the host (through the PlatformMessengerScope above
// `context`) to open the account page; when that fails and the view is still shown, a snack bar
// names the address to type instead. `context` is only read before the call goes out.
ui::Future<void> OpenLumitroveAccount(ui::BuildContext& context);

}  // namespace lumitrove::app
