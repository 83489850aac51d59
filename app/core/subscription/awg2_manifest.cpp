/*
 * Reads the service's JSON replies into the activation, profile and manifest records. Identity,
 * configuration and the manifest's frame are strict and raise FormatError, while several
 * descriptive fields fall back to a default or stay empty. The manifest reader calls the profile
 * reader for each element and catches nothing, so one bad profile rejects the whole manifest.
 */
#include "app/core/subscription/awg2_manifest.h"

#include <nlohmann/json.hpp>

#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"

namespace lumitrove::app {
namespace {

// A value read as an object; anything else counts as an empty one.
const Json& AsMap(const Json& value) {
  // Static because a reference to it is returned and must outlive the call.
  static const Json kEmpty = Json::object();
  return value.is_object() ? value : kEmpty;
}

}  // namespace

Awg2ActivationResult Awg2ActivationResult::FromJson(const Json& reply) {
  Awg2DeviceSession session;
  session.device_token = Trim(TextOr(reply, "device_token", ""));
  const Json& device = AsMap(Member(reply, "device"));
  session.device_id = Trim(TextOr(device, "id", ""));
  session.subscription_id = Trim(TextOr(device, "subscription_id", ""));
  // Checked on trimmed values and before the optional fields, so a reply without an identity fails
  // whatever else it holds.
  if (!session.HasIdentity()) {
    throw FormatError("Сервер вернул неполные данные активации");
  }
  session.status = TextOr(device, "status", "active");
  session.owner_email = ReadOwnerEmail(Member(reply, "owner_email"));
  std::optional<std::string> expires = OptionalText(Member(device, "expires_at"));
  // The result is not checked here, whereas the manifest refuses a date that comes back empty.
  if (expires) session.expires_at = ParseIsoDateTime(*expires);
  return {std::move(session)};
}

Awg2RemoteProfile Awg2RemoteProfile::FromJson(const Json& record) {
  Awg2RemoteProfile profile;
  profile.id = Trim(TextOr(record, "id", ""));
  profile.config = Trim(TextOr(record, "config", ""));
  // Counts code points, not bytes, so a two-byte Cyrillic letter counts once. The configuration
  // was trimmed first, so one of spaces alone has size 0 and is refused.
  const std::size_t config_size = CodePointCount(profile.config);
  if (profile.id.empty() || config_size < 1 || config_size > 524'288) {
    throw FormatError("Некорректная конфигурация сервера");
  }
  profile.name = Trim(TextOr(record, "name", ""));
  // Also covers a name made of spaces, which the trim has emptied.
  if (profile.name.empty()) profile.name = "VPN-сервер";
  profile.country_code = Trim(TextOr(record, "country_code", ""));
  profile.revision = ReadInt(Member(record, "revision")).value_or(0);
  profile.telemetry = ServerOnlineTelemetry::Parse(Member(record, "telemetry"));
  return profile;
}

Awg2Manifest Awg2Manifest::FromJson(const Json& reply) {
  const Json& subscription = Member(reply, "subscription");
  const Json& profiles = Member(reply, "profiles");
  if (!subscription.is_object() || !profiles.is_array()) {
    throw FormatError("Некорректный список серверов");
  }
  Awg2Manifest manifest;
  const Json& status = Member(subscription, "status");
  // A blank status is refused, but a valid one is stored as received, without trimming.
  if (!status.is_string() || IsBlank(status.get_ref<const std::string&>())) {
    throw FormatError("Некорректный статус подписки");
  }
  manifest.status = status.get<std::string>();
  // Keeps apart two cases that both leave expires_at empty: an explicit null sets this flag, a
  // missing key does not.
  manifest.has_expires_at = subscription.contains("expires_at");
  const Json& expires = Member(subscription, "expires_at");
  if (!expires.is_null()) {
    // A value that is not text, such as a number, skips the parsing, leaves the date empty and is
    // refused by the next line together with unreadable dates.
    if (expires.is_string()) manifest.expires_at = ParseIsoDateTime(expires.get<std::string>());
    if (!manifest.expires_at) throw FormatError("Некорректный срок подписки");
  }
  for (const Json& element : profiles) {
    if (!element.is_object()) throw FormatError("Некорректная конфигурация в списке серверов");
    manifest.profiles.push_back(Awg2RemoteProfile::FromJson(element));
  }
  const Json& owner = Member(reply, "owner_email");
  manifest.owner_email = ReadOwnerEmail(owner);
  // An explicit null counts as given. An address that cannot be read does not, so it looks the
  // same as a missing key.
  manifest.has_owner_email =
      reply.contains("owner_email") && (owner.is_null() || manifest.owner_email.has_value());
  manifest.catalog_count = ReadCount(Member(reply, "catalog_count"));
  // Set only along with catalog_count: a count of 5 with 3 profiles in the list gives a
  // ready_count of 3, and without a catalog count it stays unset.
  if (manifest.catalog_count) manifest.ready_count = static_cast<int64_t>(manifest.profiles.size());
  manifest.retry_after_seconds = ReadCount(Member(reply, "retry_after_seconds"));
  return manifest;
}

}  // namespace lumitrove::app
