#include "app/screens/shell/profile_traffic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lumitrove::app {

std::string FormatTrafficBytes(int64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  if (bytes < 1) return "0 Б";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit < kUnits.size() - 1) {
    value /= 1024;
    ++unit;
  }
  char number[64];
  if (unit == 0 || value >= 10) {
    std::snprintf(number, sizeof number, "%.0f", std::round(value));
  } else {
    // Halves round up, as they do for the whole numbers.
    std::snprintf(number, sizeof number, "%.1f", std::round(value * 10) / 10);
    // The decimal separator of Russian texts, whatever the process locale printed.
    for (char* p = number; *p; ++p) {
      if (*p == '.') *p = ',';
    }
  }
  return std::string(number) + " " + kUnits[unit];
}

std::string TrafficText(const VpnConnectionSnapshot& snapshot) {
  // Counters near the top of the range must not wrap into a negative sum.
  const int64_t rx = std::max<int64_t>(snapshot.rx_bytes, 0);
  const int64_t tx = std::max<int64_t>(snapshot.tx_bytes, 0);
  const int64_t total =
      rx > std::numeric_limits<int64_t>::max() - tx ? std::numeric_limits<int64_t>::max() : rx + tx;
  // A failed or ended attempt still reports what its device counted before it was removed;
  // those bytes belong to no tunnel that is up.
  const bool tunnel_up = snapshot.stage == VpnConnectionStage::kReady ||
                         snapshot.stage == VpnConnectionStage::kConnected ||
                         snapshot.stage == VpnConnectionStage::kConnecting;
  return tunnel_up ? FormatTrafficBytes(total) : "0 Б";
}

}  // namespace lumitrove::app
