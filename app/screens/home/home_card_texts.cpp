/*
 * Turns connection and probe records into the texts, colours and sizes the home cards draw. The
 * functions keep no state and read no clock: the caller passes `now`, so equal arguments give
 * equal results. A row's tone leaves ProbeTextsFor together with its words, and ProbeToneColor
 * makes a colour of it.
 */
#include "app/screens/home/home_card_texts.h"

#include <glib.h>
#include <algorithm>

#include "app/screens/probing/probe_result.h"
#include "app/screens/probing/ranking.h"

namespace lumitrove::app {

HeroStageTexts HeroTextsFor(const VpnConnectionSnapshot& snapshot) {
  switch (snapshot.stage) {
    case VpnConnectionStage::kDisconnected:
      return {"Отключено", "Нажмите кнопку, чтобы включить.", "Отключено", "режим маршрута"};
    case VpnConnectionStage::kPreparing:
    case VpnConnectionStage::kBootstrap:
    case VpnConnectionStage::kRouting:
    case VpnConnectionStage::kConnecting:
    case VpnConnectionStage::kDisconnecting:
      return {"Подключение\nк сети", snapshot.detail, "проверка", "готовим маршрут"};
    case VpnConnectionStage::kReady:
      return {"Канал\nготов", snapshot.detail, "готов", "канал подготовлен"};
    case VpnConnectionStage::kConnected:
      return {"Соединение\nактивно", std::nullopt, "Подключено", "Тунель подключен"};
    case VpnConnectionStage::kError:
      return {"Ошибка\nсоединения", snapshot.detail, "ошибка", "требуется повтор"};
  }
  // Reached only when no case matched; the texts then stay empty.
  return {};
}

namespace {

// The network is named only for a measurement of the current context that is not older than
// kFreshProbeAge. A missing time does not count as old.
std::string MeasurementCaption(const LocationModel& location, Instant now) {
  if (!location.is_probe_context_current ||
      (location.probed_at && now - *location.probed_at > kFreshProbeAge)) {
    return "прошлый замер";
  }
  switch (location.probe_network) {
    case NetworkTransportKind::kWifi:
      return "Wi-Fi";
    case NetworkTransportKind::kMobile:
      return "моб. сеть";
    case NetworkTransportKind::kEthernet:
      return "кабель";
    case NetworkTransportKind::kOther:
    case NetworkTransportKind::kUnknown:
      break;
  }
  return "эта сеть";
}

}  // namespace

ProbeCellTexts ProbeTextsFor(const LocationModel& location, bool pinging, Instant now) {
  switch (location.probe_state) {
    // A row can still be in this state with no run active; it then reads as not probed.
    case PingProbeState::kChecking:
      if (pinging) return {"...", "проверка", ProbeTone::kMuted};
      return {"—", "не проверен", ProbeTone::kUnknown};
    case PingProbeState::kReachable:
      return {location.ping_ms ? std::to_string(*location.ping_ms) + " мс" : "да",
              MeasurementCaption(location, now), ProbeTone::kGood};
    case PingProbeState::kUnreachable:
      return {"нет", MeasurementCaption(location, now), ProbeTone::kBad};
    case PingProbeState::kUnknown:
      break;
  }
  return {"—", location.probe_reason == kNoResponseReason ? "нет ответа" : "не проверен",
          ProbeTone::kUnknown};
}

uint32_t ProbeToneColor(ProbeTone tone, bool material, uint32_t muted_text) {
  switch (tone) {
    case ProbeTone::kMuted:
      return muted_text;
    case ProbeTone::kGood:
      return material ? 0xFF08734F : 0xFF20A66B;
    case ProbeTone::kBad:
      return material ? 0xFFB02C49 : 0xFFDF5A3F;
    case ProbeTone::kUnknown:
      break;
  }
  return material ? 0xFF93600D : 0xFFF4A51C;
}

// Cyrillic letters take two bytes in UTF-8, so characters are counted: "1234 мс" is 7 characters
// in 9 bytes and keeps size 14.
double ProbeValueTextSize(const std::string& value, bool large_material) {
  if (large_material) return 17;
  return g_utf8_strlen(value.c_str(), static_cast<gssize>(value.size())) < 8 ? 14 : 12;
}

HeroMetrics HeroMetricsFor(double width, double screen_width, bool reference_layout) {
  double diameter = reference_layout
                        ? std::clamp(0.53 * width, 154.0, 184.0)
                        : std::clamp(0.41 * screen_width, 144.0, width < 340 ? 154.0 : 164.0);
  // The 19 comes off after the clamp, so a second floor is needed: 144 − 19 = 125 becomes 134. The
  // headline gets the rest of the width: 474 − 145 − 16 = 313.
  diameter = std::max(134.0, diameter - 19);
  const double headline_width = std::max(124.0, width - diameter - (reference_layout ? 8 : 16));
  double headline_size;
  if (reference_layout) {
    headline_size = width < 340 ? 16 : 18;
  } else {
    headline_size = width < 340 ? 22 : width < 370 ? 24 : 25.5;
  }
  return {diameter, headline_width, headline_size};
}

}  // namespace lumitrove::app
