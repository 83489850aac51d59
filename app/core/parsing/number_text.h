#pragma once

// Numbers in the plain text form the application's readers compare and show.

#include <string>

namespace lumitrove::app {

// The shortest text that reads back as the same double, in decimal notation for exponents from
// -6 to 20 and with an exponent beyond them; integral values keep a ".0" (1400.0 stays
// "1400.0"), so such a text never reads as an integer.
std::string DoubleText(double value);

}  // namespace lumitrove::app
