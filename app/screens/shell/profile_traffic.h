#pragma once

// The traffic of the current tunnel session as the profile tab shows it.

#include <cstdint>
#include <string>

#include "app/core/records/vpn_snapshot.h"

namespace lumitrove::app {

// A byte count in binary units up to terabytes: "0 Б", "512 Б", "1,5 КБ", "10 КБ", "5120 ТБ".
// Below 10 of a unit the number keeps one decimal (with a comma), from 10 up it is whole.
std::string FormatTrafficBytes(int64_t bytes);

// Received plus sent bytes of the snapshot while it describes a tunnel that is up or being
// re-established; "0 Б" for every other stage, whatever counters it carries.
std::string TrafficText(const VpnConnectionSnapshot& snapshot);

}  // namespace lumitrove::app
