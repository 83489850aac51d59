#pragma once

// The desktop host's GTK application: one window with the engine's view, single instance under
// net.lumitrove.vpn, activation links from the command line and from later launches.

#include <gtk/gtk.h>

#include <functional>

G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)
G_END_DECLS

namespace lumitrove::desktop {

inline constexpr char kApplicationId[] = "net.lumitrove.vpn";
inline constexpr char kWindowTitle[] = "Lumitrove";
inline constexpr int kDefaultWidth = 520;
inline constexpr int kDefaultHeight = 860;
inline constexpr int kMinimumWidth = 400;
inline constexpr int kMinimumHeight = 650;

}  // namespace lumitrove::desktop

MyApplication* my_application_new();

// Runs a work item on the GTK main loop: at once when called there, else queued.
void PostToMainLoop(std::function<void()> work);
// Starts the browser on the account page through xdg-open; true when it could be started.
bool OpenAccountPage();
