/*
 * Builds a client profile from configuration text. Parse strips byte order marks and sends text
 * that begins with "{" to ParseClosedPayload; the rest is read as an INI document, validated, and
 * rewritten as key=value lines for the device. The JSON route keeps the settings text it is given
 * and reads from it only the endpoint and the protocol. Both routes pack settings, addresses,
 * routes, DNS servers and MTU into a RuntimeConfig, whose payload is stored in the profile. The
 * first failing check throws a FormatError, so the order of the checks decides which message the
 * user sees.
 */
#include "app/core/parsing/awg_config_parser.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include <nlohmann/json.hpp>

#include "app/core/gateways/glib_memory.h"
#include "app/core/parsing/ini_document.h"
#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/runtime_config.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "base/text.h"

namespace lumitrove::app {
namespace {

// The obfuscation keys, in the order the device settings text lists them.
constexpr std::array<std::string_view, 16> kAwgKeys = {"jc", "jmin", "jmax", "s1", "s2", "s3",
                                                       "s4", "h1",   "h2",   "h3", "h4", "i1",
                                                       "i2", "i3",   "i4",   "i5"};

// Reads key[0] without a length check, so `key` must not be empty; it is called with the entries
// of kAwgKeys, where the first letter "i" covers i1 to i5.
bool MarksAwg2(std::string_view key) { return key[0] == 'i' || key == "s3" || key == "s4"; }

// The search starts again from the beginning after each removal, so a mark formed by joining the
// text on both sides of a removed one goes too.
std::string RemoveByteOrderMarks(std::string text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  for (std::size_t at; (at = text.find(kBom)) != std::string::npos;) text.erase(at, kBom.size());
  return text;
}

// The id depends on the time alone: equal `now` values give equal ids, which also makes it
// predictable when a caller passes a fixed time.
std::string ProfileId(Instant now) {
  return "profile-" + std::to_string(MicrosecondsSinceEpoch(now));
}

// Always gives at least one line. The `<=` in the loop keeps the piece after a final newline:
// "a\n" gives "a" and "", and empty text gives one empty line.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

std::string AwgConfigParser::KeyToHex(std::string_view value, std::string_view label) {
  const std::string text = Trim(value);
  gsize size = 0;
  std::unique_ptr<guchar, GFreeDeleter> bytes;
  // g_base64_decode reads up to the first NUL, so a text containing one is not decoded at all.
  // `size` then stays 0 and the check below refuses it.
  if (text.find('\0') == std::string::npos) bytes.reset(g_base64_decode(text.c_str(), &size));
  // GLib skips characters outside the alphabet; a key is taken only when it is exactly the
  // encoding of its bytes.
  std::unique_ptr<gchar, GFreeDeleter> again(bytes ? g_base64_encode(bytes.get(), size) : nullptr);
  // Comparing with the re-encoded text catches what the length alone cannot: "AAEC!AwQ..." may
  // still decode to 32 bytes, but its re-encoding lacks the "!".
  if (size != 32 || !again || text != again.get()) {
    throw FormatError(std::string(label) + " должен быть ключом Base64 длиной 32 байта");
  }
  return base::HexEncode(std::span<const unsigned char>(bytes.get(), size));
}

bool AwgConfigParser::IsIpAddress(std::string_view value) {
  const std::string text = Trim(value);
  if (text.find(':') != std::string::npos) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ':' || g_ascii_isxdigit(c); });
  }
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start);
    std::optional<int64_t> number = ParseInteger(part);
    // An empty part does not parse as a number, so "10.0..1" and the empty string fail here,
    // before the parts are counted.
    if (!number || *number < 0 || *number > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

void AwgConfigParser::ValidateCidr(std::string_view value, std::string_view label) {
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || value.find('/', slash + 1) != std::string_view::npos ||
      !IsIpAddress(value.substr(0, slash))) {
    throw FormatError(std::string(label) + " содержит некорректный адрес: " + std::string(value));
  }
  const int64_t longest = value.substr(0, slash).find(':') != std::string_view::npos ? 128 : 32;
  std::optional<int64_t> length = ParseInteger(value.substr(slash + 1));
  if (!length || *length < 0 || *length > longest) {
    throw FormatError(std::string(label) + " содержит некорректную маску: " + std::string(value));
  }
}

// Flattens repeated keys and comma lists into one list in file order, so two Address lines mean
// the same as one line with a comma. A value of commas and spaces alone adds nothing, which
// callers then treat as a missing key.
std::vector<std::string> AwgConfigParser::SplitValues(const std::vector<std::string>& values) {
  std::vector<std::string> pieces;
  for (const std::string& value : values) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      std::string piece = Trim(std::string_view(value).substr(start, comma - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      start = comma + 1;
    }
  }
  return pieces;
}

AwgClientProfile AwgConfigParser::Parse(std::string_view input, std::string_view preferred_name,
                                        Instant now) {
  const std::string text = RemoveByteOrderMarks(Trim(input));
  if (IsBlank(text)) throw FormatError("Вставьте конфигурацию");
  if (text[0] == '{') return ParseClosedPayload(text, preferred_name, now);

  const IniDocument document = IniDocument::Parse(text);
  if (!document.interface) throw FormatError("Не найден раздел [Interface]");
  if (document.peers.empty()) throw FormatError("Не найден раздел [Peer]");
  const IniSection& interface = *document.interface;

  // Only presence is tested here. An empty PrivateKey passes and is refused later by KeyToHex,
  // with the message about the key's form.
  std::optional<std::string> private_key = interface.first("PrivateKey");
  if (!private_key) throw FormatError("В [Interface] отсутствует PrivateKey");
  const std::vector<std::string> addresses = SplitValues(interface.values("Address"));
  if (addresses.empty()) throw FormatError("В [Interface] отсутствует Address");
  for (const std::string& address : addresses) ValidateCidr(address, "Address");

  std::vector<std::string> lines = {"private_key=" + KeyToHex(*private_key, "PrivateKey")};
  bool awg = false;
  bool awg2 = false;
  // Walking the table, not the file, gives the lines a fixed order and lower-case names whatever
  // the input looked like. Values are copied trimmed but not range-checked. An empty value is
  // skipped, yet "0" counts as set: "S4 = 0" writes s4=0 and makes the profile awg2.
  for (std::string_view key : kAwgKeys) {
    const std::string value = Trim(interface.first(key).value_or(""));
    if (value.empty()) continue;
    lines.push_back(std::string(key) + "=" + value);
    awg = true;
    awg2 = awg2 || MarksAwg2(key);
  }
  // Device-wide keys have to come before the first public_key line, because in WireGuard's
  // configuration protocol that line opens a peer and the lines after it belong to that peer.
  lines.push_back("replace_peers=true");

  std::vector<std::string> routes;
  std::string endpoint;
  for (const IniSection& peer : document.peers) {
    std::optional<std::string> public_key = peer.first("PublicKey");
    if (!public_key) throw FormatError("В [Peer] отсутствует PublicKey");
    lines.push_back("public_key=" + KeyToHex(*public_key, "PublicKey"));
    std::optional<std::string> preshared = peer.first("PresharedKey");
    // A blank PresharedKey counts as absent, unlike a blank PrivateKey, which is an error.
    if (preshared && !IsBlank(*preshared)) {
      lines.push_back("preshared_key=" + KeyToHex(*preshared, "PresharedKey"));
    }
    const std::vector<std::string> allowed = SplitValues(peer.values("AllowedIPs"));
    if (allowed.empty()) throw FormatError("В [Peer] отсутствует AllowedIPs");
    for (const std::string& prefix : allowed) {
      ValidateCidr(prefix, "AllowedIPs");
      lines.push_back("allowed_ip=" + prefix);
      // Every peer keeps its own allowed_ip line, while `routes` takes a prefix once. The
      // comparison is textual, so two spellings of one network remain two routes.
      if (std::find(routes.begin(), routes.end(), prefix) == routes.end()) routes.push_back(prefix);
    }
    const std::string peer_endpoint = Trim(peer.first("Endpoint").value_or(""));
    if (peer_endpoint.empty()) throw FormatError("В [Peer] отсутствует Endpoint");
    lines.push_back("endpoint=" + peer_endpoint);
    // The first peer's endpoint stands for the whole profile and is also its last-resort name.
    if (endpoint.empty()) endpoint = peer_endpoint;
    const std::string keepalive = Trim(peer.first("PersistentKeepalive").value_or(""));
    if (!keepalive.empty()) {
      std::optional<int64_t> interval = ParseInteger(keepalive);
      if (!interval || *interval < 0 || *interval > 65535) {
        throw FormatError("Некорректный PersistentKeepalive");
      }
      // The parsed number is written, not the original text, so "+7" becomes 7.
      lines.push_back("persistent_keepalive_interval=" + std::to_string(*interval));
    }
  }

  std::vector<std::string> dns;
  // Host names are dropped without an error, so the list may end up empty.
  for (std::string& server : SplitValues(interface.values("DNS"))) {
    if (IsIpAddress(server)) dns.push_back(std::move(server));
  }
  // A missing or unreadable MTU becomes 1280, but a readable one outside the range is refused:
  // "lots" gives 1280, 9000 throws.
  const int64_t mtu = ParseInteger(Trim(interface.first("MTU").value_or(""))).value_or(1280);
  if (mtu < 576 || mtu > 1500) throw FormatError("MTU должен быть от 576 до 1500");

  // The values follow the field order of RuntimeConfig. Addresses, routes and DNS servers are all
  // string lists, so swapping two of them would still compile.
  RuntimeConfig config{JoinLines(lines), addresses, routes, dns, mtu};
  AwgClientProfile profile;
  profile.id = ProfileId(now);
  std::string name = Trim(preferred_name);
  if (name.empty()) name = Trim(document.name.value_or(""));
  profile.name = name.empty() ? endpoint : name;
  profile.protocol = awg2 ? "awg2" : awg ? "awg" : "wg";
  profile.endpoint = endpoint;
  profile.addresses = addresses;
  profile.dns_servers = dns;
  profile.mtu = mtu;
  profile.settings_payload = config.ToPayload();
  profile.created_at = now;
  return profile;
}

AwgClientProfile AwgConfigParser::ParseClosedPayload(std::string_view text,
                                                     std::string_view preferred_name, Instant now) {
  // The JSON reader's own English message must not reach the import screen.
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which is not an object, so
  // broken JSON and a JSON array get the same message.
  if (!json.is_object()) throw FormatError("Некорректный JSON-профиль");

  const std::string settings = Trim(TextOr(json, "settings", ""));
  if (settings.empty()) throw FormatError("В JSON-профиле отсутствует settings");
  const std::vector<std::string> addresses = StringList(Member(json, "addresses"));
  if (addresses.empty()) throw FormatError("В JSON-профиле отсутствует addresses");

  const std::vector<std::string> lines = Lines(settings);
  std::string endpoint;
  for (const std::string& line : lines) {
    // "endpoint=" is 9 characters long. A line with nothing after it is passed over, but one
    // followed only by spaces ends the search and leaves the endpoint empty, even if a later line
    // has a value. The match is case-sensitive.
    if (line.starts_with("endpoint=") && line.size() > 9) {
      endpoint = Trim(std::string_view(line).substr(9));
      break;
    }
  }
  if (endpoint.empty()) throw FormatError("В JSON-профиле отсутствует endpoint");

  RuntimeConfig config;
  // Trim removed any final newline, so one is put back to end the last line, as JoinLines does on
  // the INI route.
  config.settings = settings + "\n";
  config.addresses = addresses;
  config.routes = StringList(Member(json, "routes"));
  // Without usable routes the profile sends all IPv4 traffic through the tunnel.
  if (config.routes.empty()) config.routes = {"0.0.0.0/0"};
  config.dns_servers = StringList(Member(json, "dnsServers"));
  config.mtu = ReadInt(Member(json, "mtu")).value_or(1280);

  // Matches the beginning of each line in any letter case, so "JC=3" counts. Nothing after "=" is
  // examined, so a key with an empty value counts here, while Parse skips it.
  auto any_line_begins = [&lines](std::initializer_list<std::string_view> keys) {
    return std::any_of(lines.begin(), lines.end(), [&keys](const std::string& line) {
      const std::string lower = ToLower(line);
      return std::any_of(keys.begin(), keys.end(),
                         [&lower](std::string_view key) { return lower.starts_with(key); });
    });
  };
  AwgClientProfile profile;
  profile.id = ProfileId(now);
  const std::string name = Trim(preferred_name);
  profile.name = name.empty() ? endpoint : name;
  profile.protocol =
      any_line_begins({"i1=", "i2=", "i3=", "i4=", "i5=", "s3=", "s4="}) ? "awg2"
      : any_line_begins({"jc=", "jmin=", "jmax=", "s1=", "s2=", "h1=", "h2=", "h3=", "h4="}) ? "awg"
                                                                                             : "wg";
  profile.endpoint = endpoint;
  profile.addresses = addresses;
  profile.dns_servers = config.dns_servers;
  profile.mtu = config.mtu;
  profile.settings_payload = config.ToPayload();
  profile.created_at = now;
  return profile;
}

}  // namespace lumitrove::app
