#pragma once

// What the application shows while it reads the stored library at start: the screens'
// background with a small spinner in the theme's accent.

#include "ui/toolkit/framework.h"

namespace lumitrove::app {

struct StartupScreen {
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
