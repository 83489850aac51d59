/*
 * Gathers the facts of one connect attempt in a single record and turns them into diagnostics when
 * the attempt fails. The constructor fills in the identity and the prepare stage, later calls
 * update the same record, and Failed() returns a completed copy. Order matters in two places:
 * Bound() copies the availability that NetworkFound() stored, and a reason not given by the caller
 * is derived from the last stage and from whether HandshakeSeen() came before. The class takes no
 * lock of its own.
 */
#include "helper/tunnel/attempt_report.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/text.h"
#include "base/version.h"

namespace lumitrove::tunnel {
namespace {

// Counts hex digits, two per byte: the random id uses 6 bytes, and the profile hash is cut to the
// same length.
constexpr std::size_t kIdDigits = 12;
constexpr std::size_t kShownEndpoints = 3;
constexpr std::size_t kMaxMilestones = 8;

std::string RandomId() {
  unsigned char bytes[kIdDigits / 2] = {};
  // Without randomness the id is zero: it only tells attempts apart in a user's report.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // A short read counts as a failure too, so a partly filled buffer is also cleared.
    std::fill(std::begin(bytes), std::end(bytes), 0);
  }
  return base::HexEncode(std::span<const unsigned char>(bytes, sizeof bytes));
}

// The same for every attempt of a profile, and not its id.
std::string ProfileHash(std::string_view profile_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(profile_id.data(), profile_id.size(), digest, &length, EVP_sha256(), nullptr);
  // SHA-256 gives 32 bytes, hence 64 hex digits, of which the first 12 are kept.
  return base::HexEncode(std::span<const unsigned char>(digest, length)).substr(0, kIdDigits);
}

std::string UtcText(std::int64_t unix_millis) {
  // The division drops the milliseconds, which the remainder below puts back: 1500 becomes second
  // 1 and ".500".
  const std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(unix_millis % 1000));
  return text;
}

std::string NetworkKind(std::string_view transport) {
  if (transport == "wifi") return "wifi";
  if (transport == "mobile") return "cellular";
  if (transport == "ethernet") return "ethernet";
  return "unknown";
}

// The last stage reached is taken as the one that failed. For the handshake and internet stages
// the stage alone does not decide: with a handshake seen the data path is blamed, without one the
// handshake timed out.
AttemptReason ReasonAt(AttemptStage stage, bool handshake_seen) {
  switch (stage) {
    case AttemptStage::kPrepare:
      return AttemptReason::kNetworkFailed;
    case AttemptStage::kRuntime:
      return AttemptReason::kRuntimeInvalid;
    case AttemptStage::kChannel:
    case AttemptStage::kNativeStart:
      return AttemptReason::kNativeStartFailed;
    case AttemptStage::kSocketProtect:
      return AttemptReason::kSocketProtectFailed;
    case AttemptStage::kSocketBind:
      return AttemptReason::kSocketBindFailed;
    case AttemptStage::kHandshake:
    case AttemptStage::kInternet:
      return handshake_seen ? AttemptReason::kDataPathFailed : AttemptReason::kHandshakeTimeout;
    case AttemptStage::kComplete:
      return AttemptReason::kUnknown;
  }
  return AttemptReason::kUnknown;
}

}  // namespace

AttemptReport::AttemptReport(std::string_view profile_id, std::uint64_t generation,
                             std::int64_t started_millis)
    : started_millis_(started_millis) {
  record_.id = RandomId();
  record_.profile_hash = ProfileHash(profile_id);
  record_.version_name = std::string(base::kVersionName);
  record_.version_code = base::kVersionCode;
  record_.started_at_utc = UtcText(started_millis);
  record_.generation = generation;
  record_.network_kind = "unknown";
  // Passing the start time puts the first milestone at offset 0; it takes one of the eight places.
  Reached(AttemptStage::kPrepare, started_millis);
}

void AttemptReport::Reached(AttemptStage stage, std::int64_t now_millis) {
  // The stage is updated even when the milestone list is full, so a derived reason still follows
  // the latest step.
  record_.stage = stage;
  if (record_.milestones.size() < kMaxMilestones) {
    // Offsets are relative to the start and never negative, even if the clock is set back: with a
    // start of 10000, a time of 10250 gives 250 and 9400 gives 0.
    record_.milestones.push_back({stage, std::max<std::int64_t>(0, now_millis - started_millis_)});
  }
}

void AttemptReport::NetworkFound(const net::Physical& physical) {
  record_.network_kind = NetworkKind(physical.transport);
  record_.network_validated = true;
  record_.ipv4.available = physical.HasIPv4();
  record_.ipv6.available = physical.HasIPv6();
}

void AttemptReport::Protected() {
  record_.ipv4.is_protected = true;
  record_.ipv6.is_protected = true;
}

void AttemptReport::Bound() {
  // A family the network lacks stays unbound. Called before NetworkFound(), this would copy
  // availability that has not been filled in yet.
  record_.ipv4.bound = record_.ipv4.available;
  record_.ipv6.bound = record_.ipv6.available;
}

void AttemptReport::Endpoints(std::string_view device_settings) {
  constexpr std::string_view kEndpoint = "endpoint=";
  // A second call replaces the earlier endpoints instead of adding to them.
  record_.endpoints.clear();
  record_.endpoint_count = 0;
  for (std::size_t start = 0; start < device_settings.size();) {
    std::size_t end = device_settings.find('\n', start);
    if (end == std::string_view::npos) end = device_settings.size();
    const std::string_view line = device_settings.substr(start, end - start);
    // Steps past the newline. For a last line without one, start lands beyond the size and ends
    // the loop.
    start = end + 1;
    // rfind with position 0 tests only the start of the line, so an indented "endpoint=" does not
    // match.
    if (line.rfind(kEndpoint, 0) != 0) continue;
    // The count covers every endpoint line, while only the first three are listed: five lines give
    // a count of 5 and three entries.
    ++record_.endpoint_count;
    if (record_.endpoints.size() < kShownEndpoints) {
      record_.endpoints.emplace_back(line.substr(kEndpoint.size()));
    }
  }
}

void AttemptReport::HandshakeSeen() { record_.handshake_observed = true; }

AttemptDiagnostics AttemptReport::Failed(std::optional<AttemptReason> reason,
                                         std::int64_t now_millis) const {
  AttemptDiagnostics out = record_;
  // A reason from the caller wins over the derived one.
  out.reason = reason.value_or(ReasonAt(record_.stage, record_.handshake_observed));
  out.elapsed_ms = std::max<std::int64_t>(0, now_millis - started_millis_);
  return out;
}

}  // namespace lumitrove::tunnel
