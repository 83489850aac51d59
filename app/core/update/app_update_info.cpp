/*
 * Turns the feed's text into a checked AppUpdateInfo and formats that for display and storage.
 * ParseUpdateManifest makes sure there is a JSON object, and FromManifest then reads its fields,
 * throwing when the version code, name or address is missing. ToJson writes keys that FromManifest
 * reads back, which lets a stored entry pass through the same checks as a fresh one.
 */
#include "app/core/update/app_update_info.h"

#include <glib.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
namespace {

constexpr double kMebibyte = 1048576.0;

std::string TrimmedText(const Json& value) {
  std::optional<std::string> text = OptionalText(value);
  return text ? Trim(*text) : std::string();
}

// A list that yields no items gives an empty string, not nullopt; summary() treats both as no
// notes.
std::optional<std::string> ReadNotes(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string joined;
  for (const std::string& item : StringList(value)) {
    if (!joined.empty()) joined += " · ";
    joined += item;
  }
  return joined;
}

Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

std::optional<int64_t> ReadUpdateInt(const Json& value) {
  // The library counts unsigned numbers as integers too, and parses non-negative ones as unsigned,
  // so they are left to the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_float()) {
    // 62.9 becomes 62 and -62.9 becomes -62. The bounds below are uneven because -2^63 fits in
    // int64_t while 2^63 does not.
    const double d = std::trunc(value.get<double>());
    // Beyond ±2^63 the conversion is undefined: such a number is no integer of ours.
    if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  if (value.is_string()) return ParseInteger(value.get<std::string>());
  return std::nullopt;
}

Json ParseUpdateManifest(std::string_view body) {
  if (!IsValidUtf8(body)) throw AppUpdateException("Манифест обновления не читается");
  // Without exceptions, malformed text comes back as a discarded value, so callers only have to
  // handle AppUpdateException.
  Json manifest = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded()) throw AppUpdateException("Манифест обновления не читается");
  if (!manifest.is_object()) throw AppUpdateException("Манифест обновления поврежден");
  return manifest;
}

AppUpdateInfo AppUpdateInfo::FromManifest(const Json& manifest) {
  AppUpdateInfo info;
  std::optional<int64_t> code = ReadUpdateInt(Member(manifest, "versionCode"));
  // Read only when versionCode gives no integer: a versionCode of 0 is not replaced but rejected
  // below.
  if (!code) code = ReadUpdateInt(Member(manifest, "buildNumber"));
  if (!code || *code < 1) throw AppUpdateException("В манифесте нет versionCode");
  info.version_code = *code;

  info.version_name = TrimmedText(Member(manifest, "versionName"));
  if (info.version_name.empty()) throw AppUpdateException("В манифесте нет versionName");

  const Json& package_url = Member(manifest, "apkUrl");
  // Only a null apkUrl falls back to `url`; a blank one ends in the exception.
  info.package_url = TrimmedText(package_url.is_null() ? Member(manifest, "url") : package_url);
  if (info.package_url.empty()) throw AppUpdateException("В манифесте нет ссылки на установщик");

  info.size_bytes = ReadUpdateInt(Member(manifest, "sizeBytes"));
  // Any non-null value sets the field, even when it trims to an empty string.
  if (const Json& sha = Member(manifest, "sha256"); !sha.is_null()) info.sha256 = TrimmedText(sha);
  info.notes = ReadNotes(Member(manifest, "notes"));
  // Only a JSON true counts; 1 or "true" leaves the update optional.
  info.mandatory =
      Member(manifest, "mandatory") == Json(true) || Member(manifest, "required") == Json(true);
  return info;
}

std::optional<std::string> AppUpdateInfo::SizeLabel() const {
  if (!size_bytes || *size_bytes <= 0) return std::nullopt;
  const double mebibytes = static_cast<double>(*size_bytes) / kMebibyte;
  // Not the locale's decimal separator: the label always uses ".".
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  // 8912896 bytes give "8.5" and 12582912 give "12". The format is chosen before rounding, so 9.96
  // prints as "10.0".
  g_ascii_formatd(text, sizeof text, mebibytes < 10 ? "%.1f" : "%.0f", mebibytes);
  return std::string(text) + " МБ";
}

std::string AppUpdateInfo::summary() const {
  if (notes && !IsBlank(*notes)) return Trim(*notes);
  if (std::optional<std::string> size = SizeLabel()) {
    return "Версия " + version_name + " · " + *size;
  }
  return "Версия " + version_name + " готова к установке";
}

Json AppUpdateInfo::ToJson(bool include_notes) const {
  Json json = Json::object();
  json["versionName"] = version_name;
  json["versionCode"] = version_code;
  json["apkUrl"] = package_url;
  json["sizeBytes"] = size_bytes ? Json(*size_bytes) : Json();
  json["sha256"] = OrNull(sha256);
  if (include_notes) json["notes"] = OrNull(notes);
  json["mandatory"] = mandatory;
  return json;
}

}  // namespace lumitrove::app
