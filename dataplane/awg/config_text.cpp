/*
 * Turns configuration text into a change description, and a device's status back into text.
 * Parsing goes line by line: lines before the first public_key describe the device, and each
 * public_key opens a new peer that takes the lines after it. The first bad line ends the parse
 * with an error and the partly filled change is dropped, so a caller gets the whole change or none
 * of it. Optional fields record which keys were given, which lets a later step leave the other
 * settings as they are.
 */
#include "dataplane/awg/config_text.h"

#include <algorithm>

#include "base/text.h"
#include "dataplane/awg/config_error.h"
#include "dataplane/awg/decimal.h"

namespace lumitrove::awg {
namespace {

using base::Result;
using base::Status;

// These keys are one-way switches: "false" is an error and not a way to turn the setting off.
Status ExpectTrue(std::string_view key, std::string_view value) {
  if (value != "true") return ConfigError(std::string(key) + " must be true");
  return base::Ok();
}

Result<Key> ParseKey(std::string_view key, std::string_view value) {
  auto parsed = KeyFromHex(value);
  if (!parsed) return ConfigError("invalid " + std::string(key));
  return *parsed;
}

// Handles one line from before the first peer. A repeated key overwrites the earlier value, so the
// last one counts.
Status ParseDeviceLine(std::string_view key, std::string_view value, ConfigChange& change) {
  ObfuscationChange& obf = change.obfuscation;
  if (key == "private_key") {
    auto k = ParseKey(key, value);
    if (!k.ok()) return k.error();
    change.private_key = *k;
  } else if (key == "listen_port") {
    auto port = ParseDecimal<uint16_t>(value);
    if (!port) return ConfigError("invalid listen_port");
    change.listen_port = *port;
  } else if (key == "fwmark") {
    auto mark = ParseDecimal<uint32_t>(value);
    if (!mark) return ConfigError("invalid fwmark");
    change.fwmark = *mark;
  } else if (key == "replace_peers") {
    if (auto s = ExpectTrue(key, value); !s.ok()) return s;
    change.replace_peers = true;
  } else if (key == "jc" || key == "jmin" || key == "jmax" ||
             (key.size() == 2 && key[0] == 's' && key[1] >= '1' && key[1] <= '4')) {
    auto n = ParseObfuscationNumber(key, value);
    if (!n.ok()) return n.error();
    if (key == "jc") obf.jc = *n;
    if (key == "jmin") obf.jmin = *n;
    if (key == "jmax") obf.jmax = *n;
    if (key[0] == 's') obf.s[key[1] - '1'] = *n;
  } else if (key.size() == 2 && key[0] == 'h' && key[1] >= '1' && key[1] <= '4') {
    auto range = ParseHeaderRange(value);
    if (!range.ok()) return range.error();
    obf.h[key[1] - '1'] = *range;
  } else if (key.size() == 2 && key[0] == 'i' && key[1] >= '1' && key[1] <= '5') {
    auto sig = Signature::Parse(value);
    if (!sig.ok()) return sig.error().Wrap(std::string(key));
    // Assigning fills the outer optional even when the parsed signature is empty, so "i2=" is
    // recorded as a request to unset and not as a key left out.
    obf.i[key[1] - '1'] = std::move(*sig);
  } else {
    return ConfigError("invalid device key");
  }
  return base::Ok();
}

Status ParsePeerLine(std::string_view key, std::string_view value, PeerChange& peer) {
  if (key == "update_only") {
    if (auto s = ExpectTrue(key, value); !s.ok()) return s;
    peer.update_only = true;
  } else if (key == "remove") {
    if (auto s = ExpectTrue(key, value); !s.ok()) return s;
    peer.remove = true;
  } else if (key == "preshared_key") {
    auto k = ParseKey(key, value);
    if (!k.ok()) return k.error();
    peer.preshared_key = *k;
  } else if (key == "endpoint") {
    auto ep = Endpoint::Parse(value);
    if (!ep.ok()) return ep.error();
    peer.endpoint = *ep;
  } else if (key == "persistent_keepalive_interval") {
    auto secs = ParseDecimal<uint16_t>(value);
    if (!secs) return ConfigError("invalid persistent_keepalive_interval");
    peer.persistent_keepalive = *secs;
  } else if (key == "replace_allowed_ips") {
    if (auto s = ExpectTrue(key, value); !s.ok()) return s;
    peer.replace_allowed_ips = true;
    // Order matters within a peer: allowed_ip lines that came before this key are discarded, those
    // after it are kept.
    peer.allowed_ips.clear();
  } else if (key == "allowed_ip") {
    bool remove = !value.empty() && value[0] == '-';
    auto prefix = ParseAllowedIp(remove ? value.substr(1) : value);
    if (!prefix.ok()) return prefix.error();
    peer.allowed_ips.push_back({*prefix, remove});
  } else if (key == "protocol_version") {
    // The version is checked but not stored; "1" is the one value accepted.
    if (value != "1") return ConfigError("invalid protocol_version");
  } else {
    return ConfigError("invalid peer key");
  }
  return base::Ok();
}

}  // namespace

// Tests whether keys were given, not what they hold: jc=0 or an emptied signature still counts as
// a change.
bool ObfuscationChange::empty() const {
  if (jc || jmin || jmax) return false;
  for (const auto& v : s) {
    if (v) return false;
  }
  for (const auto& v : h) {
    if (v) return false;
  }
  for (const auto& v : i) {
    if (v) return false;
  }
  return true;
}

void ObfuscationChange::ApplyTo(Obfuscation& o) const {
  if (jc) o.jc = *jc;
  if (jmin) o.jmin = *jmin;
  if (jmax) o.jmax = *jmax;
  for (int k = 0; k < 4; ++k) {
    if (s[k]) o.s[k] = *s[k];
    if (h[k]) o.h[k] = *h[k];
  }
  for (int k = 0; k < kSignatureCount; ++k) {
    // Copies the inner optional as it is, so a key given without a signature clears the one in o.
    if (i[k]) o.i[k] = *i[k];
  }
}

Result<ConfigChange> ParseSetText(std::string_view text) {
  ConfigChange change;
  PeerChange* peer = nullptr;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack its line feed: substr then takes all that is left, and the emptied
    // text ends the loop.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // An empty line ends the operation, as it does on the configuration socket.
    if (line.empty()) break;
    // Splits at the first "=", so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return ConfigError("line without =", EPROTO);
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "public_key") {
      auto k = ParseKey(key, value);
      if (!k.ok()) return k.error();
      // A public key given twice makes two entries in order; they are not merged here.
      change.peers.emplace_back().public_key = *k;
      // Adding a peer can move the vector's elements, so the pointer is taken afresh after each
      // emplace_back and is not used across one.
      peer = &change.peers.back();
      continue;
    }
    Status status =
        peer == nullptr ? ParseDeviceLine(key, value, change) : ParsePeerLine(key, value, *peer);
    if (!status.ok()) return status.error();
  }
  return change;
}

std::string KeyToHex(const Key& key) { return base::HexEncode(key); }

std::optional<Key> KeyFromHex(std::string_view hex) {
  // With the length checked first, the decoded bytes fill the key exactly and the copy below
  // cannot run past it.
  if (hex.size() != 2 * Key().size()) return std::nullopt;
  const std::optional<std::string> bytes = base::HexDecode(hex);
  if (!bytes) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

namespace {

// "s1" to "s4", "h1" to "h4", "i1" to "i5". Built by appending: g++ 12 at -O3 misreads the
// temporary of "s" + std::to_string(n) as an overlapping copy (-Wrestrict).
std::string IndexedKey(char letter, int index) {
  std::string key(1, letter);
  key.append(std::to_string(index));
  return key;
}

}  // namespace

// Writes the device lines first and then each peer from its public_key on, the same sectioning
// ParseSetText reads. The result holds the private and preshared keys in plain hex, so it is as
// secret as they are.
std::string FormatGetText(const DeviceStatus& status) {
  std::string out;
  auto line = [&out](std::string_view key, const std::string& value) {
    out.append(key).append("=").append(value).append("\n");
  };
  if (status.private_key) line("private_key", KeyToHex(*status.private_key));
  // Zero stands for unset in these numbers, and their lines are left out.
  if (status.listen_port != 0) line("listen_port", std::to_string(status.listen_port));
  if (status.fwmark != 0) line("fwmark", std::to_string(status.fwmark));
  const Obfuscation& o = status.obfuscation;
  if (o.jc != 0) line("jc", std::to_string(o.jc));
  if (o.jmin != 0) line("jmin", std::to_string(o.jmin));
  if (o.jmax != 0) line("jmax", std::to_string(o.jmax));
  for (int k = 0; k < 4; ++k) {
    if (o.s[k] != 0) line(IndexedKey('s', k + 1), std::to_string(o.s[k]));
  }
  // Header ranges are written whatever their value, unlike the numbers around them.
  for (int k = 0; k < 4; ++k) line(IndexedKey('h', k + 1), FormatHeaderRange(o.h[k]));
  for (int k = 0; k < kSignatureCount; ++k) {
    if (o.i[k]) line(IndexedKey('i', k + 1), o.i[k]->text());
  }
  for (const PeerStatus& p : status.peers) {
    line("public_key", KeyToHex(p.public_key));
    // Written even when it is all zeros, so a peer without a preshared key still has this line.
    line("preshared_key", KeyToHex(p.preshared_key));
    line("protocol_version", "1");
    if (p.endpoint && !p.endpoint->empty()) line("endpoint", p.endpoint->ToString());
    // One nanosecond count is split over two lines: 1700000000123456789 gives 1700000000 seconds
    // and 123456789 nanoseconds.
    line("last_handshake_time_sec", std::to_string(p.last_handshake_unix_nanos / 1000000000));
    line("last_handshake_time_nsec", std::to_string(p.last_handshake_unix_nanos % 1000000000));
    line("tx_bytes", std::to_string(p.tx_bytes));
    line("rx_bytes", std::to_string(p.rx_bytes));
    line("persistent_keepalive_interval", std::to_string(p.persistent_keepalive));
    for (const IpPrefix& prefix : p.allowed_ips) line("allowed_ip", prefix.ToString());
  }
  return out;
}

}  // namespace lumitrove::awg
