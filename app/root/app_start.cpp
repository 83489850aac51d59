#include "app/root/app_start.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/design/font_mapping.h"
#include "ui/engine/app_messenger.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/tree/view.h"

namespace lumitrove::app {
namespace {

constexpr char kViewKey[] = "lumitrove-app-view";

// The messenger of each host the process started with. They stay until the process ends, like
// the host's struct they call into: work of the application that is still under way when its
// view has gone may still send on them (the host then answers nothing).
ui::AppMessenger& MessengerFor(const LumitroveAppHost& host) {
  static std::vector<std::unique_ptr<ui::AppMessenger>> messengers;
  messengers.push_back(std::make_unique<ui::AppMessenger>(host));
  return *messengers.back();
}

}  // namespace

int StartLumitroveApp(const LumitroveAppHost* host, RootScreens screens,
                      AppRootController::Options options) {
  if (host == nullptr || host->api_version != LUMITROVE_APP_API_VERSION ||
      host->container == nullptr || !GTK_IS_CONTAINER(host->container)) {
    return 1;
  }
  // Every root the application can choose must exist.
  if (!screens.import || !screens.shell || !screens.notification) return 1;
  const std::string asset_dir = host->asset_dir ? host->asset_dir : "";
  ui::SetAssetDirectory(asset_dir);
  // Without the mapping, text in the material fonts falls back to another family; the
  // application still runs.
  LoadFontMapping(asset_dir);

  ui::AppMessenger& messenger = MessengerFor(*host);
  auto view = std::make_unique<ui::ToolkitView>(host->container);
  const LumitroveAppHost* h = host;
  view->set_on_first_frame([h] { h->first_frame(h->messenger); });
  view->SetRoot(LumitroveApp{
      .messenger = &messenger, .options = std::move(options), .screens = std::move(screens)});
  // The container owns the view: the application's tree ends when the host's view goes.
  g_object_set_data_full(G_OBJECT(host->container), kViewKey, view.release(),
                         [](gpointer data) { delete static_cast<ui::ToolkitView*>(data); });
  return 0;
}

}  // namespace lumitrove::app
