// Whatever the stored profile library text holds: read as the store reads it, it is refused with
// a format error or gives a library that is saved and read back to the same library.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"
#include "app/core/records/client_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::app;
  // Profiles without a creation time take the reading time; one fixed time keeps runs repeatable.
  const Instant now = Instant(std::chrono::microseconds(1'715'000'000'123'456));
  const Json stored = Json::parse(std::string_view(reinterpret_cast<const char*>(data), size),
                                  nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) return 0;
  ClientLibrary library;
  try {
    library = ClientLibrary::FromJson(stored, now);
  } catch (const FormatError&) {
    return 0;
  }
  const std::string text = library.ToJson().dump(-1, ' ', false, Json::error_handler_t::replace);
  const Json saved = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!saved.is_object() || ClientLibrary::FromJson(saved, now) != library) std::abort();
  return 0;
}
