#pragma once

// Text operations on UTF-8 that the application's readers share. Texts from outside are taken
// as they come: a byte that does not start a valid sequence counts as one character of its own,
// so no input can make these read past its end.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumitrove::app {

// Without the white space at both ends: Unicode white space and the byte-order mark.
std::string Trim(std::string_view text);
bool IsBlank(std::string_view text);
// Whether some character of the text is white space in the sense of Trim.
bool ContainsWhitespace(std::string_view text);

// The number of code points, and the text cut to its first `count` code points.
std::size_t CodePointCount(std::string_view text);
std::string CutCodePoints(std::string_view text, std::size_t count);

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

bool IsValidUtf8(std::string_view text);

}  // namespace lumitrove::app
