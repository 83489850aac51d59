/*
 * Turns a loosely typed map about a connection attempt into finished Russian report lines.
 * FromNative first demands the schema version, then passes each field to a small checker: a table
 * lookup for words, a pattern with a length limit for texts, a range for integers, a strict kind
 * test for flags. A checker yields nothing for an absent, mistyped or out-of-range value, and the
 * line is still written with a substitute wording, so the fixed lines keep their positions.
 * Endpoints and milestones are lists, from which failing entries are dropped. Only the rendered
 * lines are stored, and FormatReport joins them.
 */
#include "app/core/records/connection_diagnostics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <re2/re2.h>

#include "app/core/parsing/iso_time.h"
#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
namespace {

constexpr char kMissing[] = "нет данных";
// One day, 24 × 3600 × 1000 ms, itself still accepted. It bounds both the whole attempt and each
// milestone.
constexpr int64_t kMaxElapsedMs = 86'400'000;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNetworks = {{
    {"wifi", "Wi-Fi"},
    {"cellular", "мобильная сеть"},
    {"ethernet", "проводная сеть"},
    {"unknown", "не определена"},
}};

// Serves the stage line and the milestones alike, so a row added here is accepted in both places.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kStages = {{
    {"prepare", "подготовка"},
    {"runtime", "проверка настроек"},
    {"channel", "создание соединения"},
    {"native_start", "запуск подключения"},
    {"socket_protect", "защита соединения"},
    {"socket_bind", "привязка к сети"},
    {"handshake", "ожидание ответа сервера"},
    {"internet", "проверка доступа в интернет"},
    {"complete", "завершение проверки"},
}};

// The "unknown" row has the same text as the fallback in FromNative, so a reported unknown and an
// unlisted code read the same. Change the two together.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kReasons = {{
    {"runtime_invalid", "не удалось применить настройки подключения"},
    {"native_start_failed", "не удалось запустить подключение"},
    {"socket_protect_failed", "не удалось защитить соединение"},
    {"socket_bind_failed", "не удалось привязать соединение к сети"},
    {"handshake_timeout", "ответ сервера не получен вовремя"},
    {"data_path_failed", "не подтверждён доступ в интернет"},
    {"network_failed", "сеть недоступна"},
    {"unknown", "причина пока не определена"},
}};

// The row of the table whose key is the value's text.
template <std::size_t kN>
std::optional<std::string_view> Lookup(
    const std::array<std::pair<std::string_view, std::string_view>, kN>& table,
    const ui::Value* value) {
  const std::string* key = value ? value->AsString() : nullptr;
  if (key == nullptr) return std::nullopt;
  for (const auto& [name, text] : table) {
    // The views point at string literals, so the result stays valid after the call.
    if (name == *key) return text;
  }
  return std::nullopt;
}

// A text of at most `longest` code points that matches `pattern` as a whole.
std::optional<std::string> Matching(const ui::Value* value, std::size_t longest,
                                    const RE2& pattern) {
  const std::string* text = value ? value->AsString() : nullptr;
  // The length counts code points, not bytes. FullMatch anchors both ends, so a valid beginning is
  // not enough: twelve hex digits followed by a thirteenth are refused.
  if (text == nullptr || CodePointCount(*text) > longest || !RE2::FullMatch(*text, pattern)) {
    return std::nullopt;
  }
  return *text;
}

// An integer value (never a floating-point one) from 0 to `largest`.
std::optional<int64_t> Bounded(const ui::Value* value, int64_t largest) {
  const int64_t* n = value ? value->AsInt() : nullptr;
  if (n == nullptr || *n < 0 || *n > largest) return std::nullopt;
  return *n;
}

// Only a real boolean counts; the integer 1 or the text "true" reads as missing, not as yes.
std::string FlagWord(const ui::Value* value) {
  const bool* flag = value ? value->AsBool() : nullptr;
  if (flag == nullptr) return kMissing;
  return *flag ? "да" : "нет";
}

std::string FamilyLine(const ui::Value* value) {
  // Takes the place of a value that is not a map: the three lookups then find nothing and the line
  // keeps its shape. Being static, it can be bound by reference without a copy.
  static const ui::Value kEmpty = ui::ValueMap{};
  const ui::Value& family = value && value->AsMap() ? *value : kEmpty;
  return "доступен: " + FlagWord(family.Find("available")) +
         "; защищён: " + FlagWord(family.Find("protected")) +
         "; привязан: " + FlagWord(family.Find("bound"));
}

std::string OrMissing(const std::optional<std::string>& text) { return text.value_or(kMissing); }
std::string OrMissing(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : kMissing; }

std::optional<std::string> StartedAt(const ui::Value* value) {
  static const RE2 kPattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?Z)");
  std::optional<std::string> text = Matching(value, 40, kPattern);
  if (!text) return std::nullopt;
  // The pattern only counts digits, so a month 13 gets past it and is refused here.
  std::optional<Instant> at = ParseIsoDateTime(*text);
  if (!at) return std::nullopt;
  // Writing the instant anew evens out the precision: a fraction of .0000015 comes out as .000001.
  return FormatIsoUtc(*at);
}

std::vector<std::string> Endpoints(const ui::Value* value) {
  std::vector<std::string> endpoints;
  const ui::ValueList* list = value ? value->AsList() : nullptr;
  if (list == nullptr) return endpoints;
  // The limit counts entries looked at, not entries accepted, so a duplicate or invalid one uses
  // up a place: from A, A, B, C the result is A, B.
  for (std::size_t i = 0; i < list->size() && i < 3; ++i) {
    std::optional<std::string> endpoint = NumericEndpoint((*list)[i]);
    // Duplicates are compared in canonical form, so two spellings of one IPv6 address count as the
    // same.
    if (endpoint && std::find(endpoints.begin(), endpoints.end(), *endpoint) == endpoints.end()) {
      endpoints.push_back(std::move(*endpoint));
    }
  }
  return endpoints;
}

std::vector<std::string> Milestones(const ui::Value* value) {
  std::vector<std::string> lines;
  const ui::ValueList* list = value ? value->AsList() : nullptr;
  if (list == nullptr) return lines;
  // As with the endpoints, rejected entries count towards the limit of eight.
  for (std::size_t i = 0; i < list->size() && i < 8; ++i) {
    const ui::Value& milestone = (*list)[i];
    std::optional<std::string_view> stage = Lookup(kStages, milestone.Find("stage"));
    std::optional<int64_t> elapsed = Bounded(milestone.Find("elapsedMs"), kMaxElapsedMs);
    // Both halves must pass; a milestone is dropped whole and never shown with a part missing.
    if (!stage || !elapsed) continue;
    lines.push_back("• " + std::string(*stage) + ": " + std::to_string(*elapsed) + " мс");
  }
  return lines;
}

}  // namespace

std::optional<std::string> NumericEndpoint(const ui::Value& value) {
  static const RE2 kBracketed(R"(\[([0-9A-Fa-f:.]+)\]:(\d{1,5}))");
  static const RE2 kPlain(R"(([0-9.]+):(\d{1,5}))");
  const std::string* text = value.AsString();
  if (text == nullptr || CodePointCount(*text) > 70) return std::nullopt;
  std::string address;
  int port = 0;
  int family = AF_INET6;
  // The brackets decide the family. An IPv4 address inside brackets matches this pattern but then
  // fails to parse as IPv6, and an IPv6 address without brackets has too many colons for the plain
  // pattern.
  if (!RE2::FullMatch(*text, kBracketed, &address, &port)) {
    if (!RE2::FullMatch(*text, kPlain, &address, &port)) return std::nullopt;
    family = AF_INET;
  }
  // Five digits reach 99999, so the pattern alone does not bound the port.
  if (port < 1 || port > 65535) return std::nullopt;
  // Sized for IPv6, the larger of the two families; an IPv4 address fills only the first four
  // bytes.
  unsigned char bytes[16];
  char canonical[INET6_ADDRSTRLEN];
  // Parsing to bytes and printing them again leaves one spelling per address: 2001:DB8:0:0::1
  // becomes 2001:db8::1. inet_pton returns 1 only on success, and 0 for malformed text.
  if (inet_pton(family, address.c_str(), bytes) != 1 ||
      inet_ntop(family, bytes, canonical, sizeof canonical) == nullptr) {
    return std::nullopt;
  }
  // Appended piece by piece: g++ 12 at -O3 misreads the temporaries of "[" + text as an
  // overlapping copy (-Wrestrict).
  std::string endpoint;
  if (family == AF_INET6) {
    endpoint.append("[").append(canonical).append("]");
  } else {
    endpoint.append(canonical);
  }
  endpoint.append(":").append(std::to_string(port));
  return endpoint;
}

std::optional<ConnectionDiagnostics> ConnectionDiagnostics::FromNative(const ui::Value& value) {
  const ui::Value* schema = value.AsMap() ? value.Find("schemaVersion") : nullptr;
  // The version must be of the integer kind, so 1.0 and "1" are refused as well.
  if (schema == nullptr || schema->AsInt() == nullptr || *schema->AsInt() != 1) return std::nullopt;

  static const RE2 kHexId("[a-f0-9]{12}");
  static const RE2 kVersion(R"(\d{1,3}(?:\.\d{1,3}){1,3}(?:[+-][A-Za-z0-9.-]{1,20})?)");
  // Checked apart from the version name: a bad code only drops the parentheses from that line, and
  // a bad name leaves them.
  const std::optional<int64_t> version_code = Bounded(value.Find("versionCode"), 2'147'483'647);
  const std::vector<std::string> endpoints = Endpoints(value.Find("endpoints"));
  std::string endpoint_list;
  for (const std::string& endpoint : endpoints) {
    endpoint_list += (endpoint_list.empty() ? "" : ", ") + endpoint;
  }
  const std::optional<int64_t> elapsed = Bounded(value.Find("elapsedMs"), kMaxElapsedMs);

  // The position of a line matters to callers that index lines(), so a new entry in the middle
  // shifts the ones after it. The bound on the generation is 2^53 − 1, up to which a double holds
  // every whole number exactly.
  std::vector<std::string> lines = {
      "Номер попытки: " + OrMissing(Matching(value.Find("id"), 12, kHexId)),
      "Версия: " + OrMissing(Matching(value.Find("versionName"), 40, kVersion)) +
          (version_code ? " (" + std::to_string(*version_code) + ")" : ""),
      "Начало (UTC): " + OrMissing(StartedAt(value.Find("startedAtUtc"))),
      "Профиль: " + OrMissing(Matching(value.Find("profileHash"), 12, kHexId)),
      "Поколение: " + OrMissing(Bounded(value.Find("generation"), 9'007'199'254'740'991)),
      "Адресов: " + OrMissing(Bounded(value.Find("endpointCount"), 10'000)),
      "Адреса: " + (endpoints.empty() ? std::string(kMissing) : endpoint_list),
      "Сеть: " +
          std::string(Lookup(kNetworks, value.Find("networkKind")).value_or("не определена")),
      "Сеть подтверждена: " + FlagWord(value.Find("networkValidated")),
      "IPv4 — " + FamilyLine(value.Find("ipv4")),
      "IPv6 — " + FamilyLine(value.Find("ipv6")),
      "Этап: " + std::string(Lookup(kStages, value.Find("stage")).value_or("не определён")),
      "Причина: " +
          std::string(
              Lookup(kReasons, value.Find("reasonCode")).value_or("причина пока не определена")),
      "Длительность: " + (elapsed ? std::to_string(*elapsed) + " мс" : std::string(kMissing)),
      "Ответ сервера замечен: " + FlagWord(value.Find("handshakeObserved")),
  };
  std::vector<std::string> milestones = Milestones(value.Find("milestones"));
  if (!milestones.empty()) {
    lines.push_back("Ход попытки:");
    lines.insert(lines.end(), milestones.begin(), milestones.end());
  }
  return ConnectionDiagnostics(std::move(lines));
}

std::string ConnectionDiagnostics::FormatReport() const {
  std::string report;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) report += "\n";
    report += lines_[i];
  }
  return report;
}

}  // namespace lumitrove::app
