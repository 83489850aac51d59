/*
 * Answers from the environment at each call, with nothing cached.
 */
#include "app/core/gateways/ui_test_mode.h"

#include <glib.h>

namespace lumitrove::app {

bool IsUiTestMode() { return g_getenv(kUiTestModeVariable) != nullptr; }

}  // namespace lumitrove::app
