#pragma once

// Process-wide facts the application asks the toolkit about: whether it runs under the
// toolkit's test driver, and the licences of what it ships.

#include <functional>
#include <string>
#include <vector>

namespace lumitrove::ui {

// Set (to any value) in the environment of a process that runs under the test driver; the
// driver sets it itself.
inline constexpr const char* kTestModeVariable = "LUMITROVE_UI_TEST";
bool InTestMode();

struct LicenseEntry {
  std::vector<std::string> packages;
  std::string text;
};

// Licences shown by the application's about page. Loaders run only when the licences are
// asked for, so their texts are read from the assets on demand.
class LicenseRegistry {
 public:
  static void AddLoader(std::function<std::vector<LicenseEntry>()> loader);
  static std::vector<LicenseEntry> Collect();
};

}  // namespace lumitrove::ui
