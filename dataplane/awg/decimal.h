#pragma once
// Plain decimal numbers of the configuration text: digits only, no sign, no spaces, no
// leading "+", and within the range of T.

#include <charconv>
#include <optional>
#include <string_view>

namespace lumitrove::awg {

template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumitrove::awg
