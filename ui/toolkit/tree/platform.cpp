/*
 * Reads the test-mode flag from the environment at each call, and runs the registered licence
 * loaders in registration order whenever licences are collected.
 */
#include "ui/toolkit/tree/platform.h"

#include <cstdlib>

namespace lumitrove::ui {
namespace {

std::vector<std::function<std::vector<LicenseEntry>()>>& Loaders() {
  // Constructed on first use, so loaders may be added during static initialisation.
  static std::vector<std::function<std::vector<LicenseEntry>()>> loaders;
  return loaders;
}

}  // namespace

bool InTestMode() { return std::getenv(kTestModeVariable) != nullptr; }

void LicenseRegistry::AddLoader(std::function<std::vector<LicenseEntry>()> loader) {
  Loaders().push_back(std::move(loader));
}

std::vector<LicenseEntry> LicenseRegistry::Collect() {
  std::vector<LicenseEntry> all;
  for (const auto& loader : Loaders()) {
    for (auto& entry : loader()) all.push_back(std::move(entry));
  }
  return all;
}

}  // namespace lumitrove::ui
