// Whatever the decrypted state file holds: refused, or a state that is written and read back
// to the same text, so a state the broker accepted once survives every later save.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "broker/user_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::broker;
  auto state = DecodeUserState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  auto text = EncodeUserState(*state);
  if (!text) std::abort();
  auto reread = DecodeUserState(*text);
  if (!reread) std::abort();
  auto rewritten = EncodeUserState(*reread);
  if (!rewritten || *rewritten != *text) std::abort();
  return 0;
}
