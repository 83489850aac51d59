#pragma once

// The UI toolkit's test mode, set in the environment of a test run of the application: update
// checks are skipped in it.

namespace lumitrove::app {

inline constexpr char kUiTestModeVariable[] = "LUMITROVE_UI_TEST";

// Whether the process environment defines the variable (whatever its value).
bool IsUiTestMode();

}  // namespace lumitrove::app
