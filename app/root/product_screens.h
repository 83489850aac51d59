#pragma once

// The product's screens as the application's root shows them: the import screen when there is
// nothing to connect to, the shell with the home screen on the tunnel's gateways otherwise, and
// the update banner over both.

#include <memory>

#include "app/root/lumitrove_app.h"
#include "app/screens/home/home_gateway_side.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

RootScreens ProductScreens();

class ProductShellState;

// The shell over the root's handles. Its state owns the home screen's gateways, so that they
// outlive the home screen in its tab and survive the root's rebuilds.
struct ProductShell {
  RootHandles handles;
  ui::Key key{};
  using StateType = ProductShellState;
};

class ProductShellState final : public ui::State<ProductShell> {
 public:
  void InitState() override;
  void DidUpdateWidget(const ProductShell& old) override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

 private:
  // The home screen shows the progress text as it changes, not only when the root rebuilds.
  void ListenToProgress();
  void StopListeningToProgress();

  std::unique_ptr<GatewayHomeSide> native_;
  ProgressMessage* listened_ = nullptr;
  uint64_t progress_listener_ = 0;
};

}  // namespace lumitrove::app
