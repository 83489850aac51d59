#pragma once

// The screen states the rendering tool and the view tests draw share one set-up.

namespace lumitrove::app {

// Loads the design system's images and fonts once, before the first state is built.
void UseDesignAssets();

}  // namespace lumitrove::app
