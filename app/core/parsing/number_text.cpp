/*
 * Takes the shortest round-trip digits from std::to_chars in scientific form, then places the
 * decimal point itself according to the exponent. NaN, the infinities and both zeros are answered
 * beforehand.
 */
#include "app/core/parsing/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lumitrove::app {

std::string DoubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);  // "-d.ddde+XX"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  std::size_t e = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
  const int n = static_cast<int>(digits.size());
  std::string text;
  // From here digits holds the significant digits without a point: 1.5e-7 has "15" and exponent
  // -7, giving "1.5e-7".
  if (exponent >= 21 || exponent < -6) {
    text = digits.substr(0, 1);
    if (n > 1) text += "." + digits.substr(1);
    text += exponent > 0 ? "e+" : "e-";
    text += std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    // 0.000001 has exponent -6, so five zeros precede the "1".
    text = "0." + std::string(-exponent - 1, '0') + digits;
  } else if (exponent + 1 >= n) {
    // 1400 has digits "14" and exponent 3, so 3 + 1 - 2 = 2 zeros are added.
    text = digits + std::string(exponent + 1 - n, '0') + ".0";
  } else {
    // 12.5 has digits "125" and exponent 1, so the point follows two digits.
    text = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  }
  return sign + text;
}

}  // namespace lumitrove::app
