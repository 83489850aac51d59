#pragma once

// What the connection hero and the location rows say: fixed texts chosen only from the values
// passed in, and the sizes the hero derives from the width it gets.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"
#include "app/core/records/vpn_snapshot.h"

namespace lumitrove::app {

struct HeroStageTexts {
  std::string headline;  // "\n" where it breaks into two lines
  std::optional<std::string> detail;
  std::string route_status;
  std::string route_detail;
  bool operator==(const HeroStageTexts&) const = default;
};
HeroStageTexts HeroTextsFor(const VpnConnectionSnapshot& snapshot);

// The colour a row's latency value is drawn in, before the theme turns it into a colour.
enum class ProbeTone { kMuted, kGood, kBad, kUnknown };

struct ProbeCellTexts {
  std::string value;
  std::string caption;
  ProbeTone tone = ProbeTone::kUnknown;
  bool operator==(const ProbeCellTexts&) const = default;
};
// `pinging`: a ping run is active, so a row in `checking` is being measured right now.
ProbeCellTexts ProbeTextsFor(const LocationModel& location, bool pinging, Instant now);

// The value colours: the plain themes' and the material themes' (ARGB).
uint32_t ProbeToneColor(ProbeTone tone, bool material, uint32_t muted_text);
// Every value but the one being measured is drawn in this colour on leather.
inline constexpr uint32_t kLeatherProbeValue = 0xFFA0EEBA;

// Text size of a row's value: small for long values, larger on the tactile materials.
double ProbeValueTextSize(const std::string& value, bool large_material);

struct HeroMetrics {
  double power_diameter;  // D; the control takes a square of D + 38
  double headline_width;
  double headline_size;
};
// `width` is what the hero gets, `screen_width` the window's; `reference_layout` is the
// material themes' layout.
HeroMetrics HeroMetricsFor(double width, double screen_width, bool reference_layout);

}  // namespace lumitrove::app
