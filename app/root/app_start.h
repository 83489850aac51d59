#pragma once

// How the application library starts inside the desktop host: the messenger over the host's C
// functions, the asset directory and font mapping, the toolkit's view in the host's container
// with the root view in it, and the first frame reported back to the host.

#include "app/root/lumitrove_app.h"
#include "ui/engine/app_entry.h"

namespace lumitrove::app {

// 0 once the application runs, 1 for a host it cannot run with (another interface version, no
// container) or without the screens it must be able to show. What it made lives as long as the
// host's container.
int StartLumitroveApp(const LumitroveAppHost* host, RootScreens screens,
                      AppRootController::Options options = {});

}  // namespace lumitrove::app
