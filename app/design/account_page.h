#pragma once

#include <string>
#include <string_view>

#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

// The service portal's host name, which the renewal banner shows.
std::string_view PortalHost();
// What a user reads when the browser could not be opened: the account page's address to type.
std::string AccountPageFailureText();

// Asks the desktop host to open the user's account page in a browser ("openAccount" on
// "lumitrove/links"). Completes with true when the host did, false on any failure of the call
// (an error answer, no handler); it never completes with an error.
ui::Future<bool> RequestAccountPage(ui::BinaryMessenger& messenger);

}  // namespace lumitrove::app
