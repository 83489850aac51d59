// Whatever the user pastes or a file holds: either refused with a message for the user, or a
// profile whose runtime configuration is well-formed JSON the helper can read.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/parsing/activation_input.h"
#include "app/core/parsing/awg_config_parser.h"
#include "app/core/records/app_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::app;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ParseAwg2ActivationInput(input);
  try {
    const AwgClientProfile profile = AwgConfigParser::Parse(input, "");
    const Json payload = Json::parse(profile.settings_payload, nullptr, false);
    if (!payload.is_object() || !payload["settings"].is_string()) std::abort();
    const std::string& settings = payload["settings"].get_ref<const std::string&>();
    if (settings.empty() || settings.back() != '\n') std::abort();
    if (profile.protocol != "wg" && profile.protocol != "awg" && profile.protocol != "awg2") {
      std::abort();
    }
    if (profile.endpoint.empty() || profile.addresses.empty()) std::abort();
  } catch (const FormatError& e) {
    if (e.message().empty()) std::abort();
  }
  return 0;
}
