/*
 * Loads and stores one fixed-size key per account by running secret-tool, which holds the key as
 * hex text. The load closure keeps three outcomes apart: a key, no key stored, and an error, so a
 * caller need not mistake an unreachable service for a missing key. The store closure passes the
 * key on standard input, not in the arguments, which process listings show.
 */
#include "cmd/lumitrove-broker/keyring.h"

#include <unistd.h>

#include "cmd/lumitrove-broker/program_run.h"
#include "cmd/lumitrove-broker/state_cipher.h"

namespace lumitrove::broker {
namespace {

using base::Error;

constexpr char kProgram[] = "secret-tool";
constexpr char kService[] = "net.lumitrove";
constexpr char kLabel[] = "Lumitrove user state key";

Error Unavailable() { return Error("secret service unavailable"); }

std::string Trim(const std::string& s) {
  constexpr char kSpace[] = " \t\r\n\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wants exactly two hex digits per key byte, in either case, so a truncated value gives no key
// instead of a short one. For example "4f" becomes 4 * 16 + 15 = 79.
std::optional<std::string> DecodeHexKey(const std::string& text) {
  if (text.size() != 2 * kStateKeyBytes) return std::nullopt;
  std::string key(kStateKeyBytes, '\0');
  for (size_t i = 0; i < kStateKeyBytes; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<char>(hi * 16 + lo);
  }
  return key;
}

std::string EncodeHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

Keyring SecretToolKeyring(std::string uid) {
  Keyring keyring;
  // uid is captured by value because the closures outlive this call.
  keyring.load = [uid]() -> base::Result<std::optional<std::string>> {
    auto run = RunProgram(kProgram, {"lookup", "service", kService, "account", uid}, "");
    if (!run) return Unavailable();
    if (run->exited && run->exit_status == 0) {
      // The decoder insists on an exact length, so whitespace around the printed value has to go
      // first.
      auto key = DecodeHexKey(Trim(run->out));
      if (!key) return Error("invalid stored state key");
      return key;
    }
    // secret-tool says "nothing found" only this way; anything on stderr is a real failure.
    if (run->exited && run->exit_status == 1 && run->err.empty()) {
      return std::optional<std::string>();
    }
    return Unavailable();
  };
  keyring.store = [uid](const std::string& key) -> base::Status {
    // Checked before anything runs, so a key that load would refuse for its length is not stored.
    if (key.size() != kStateKeyBytes) return Error("invalid state key");
    auto run = RunProgram(
        kProgram, {"store", std::string("--label=") + kLabel, "service", kService, "account", uid},
        EncodeHex(key));
    if (!run || !run->exited || run->exit_status != 0) return Unavailable();
    return base::Ok();
  };
  return keyring;
}

Keyring SystemKeyring() { return SecretToolKeyring(std::to_string(::getuid())); }

}  // namespace lumitrove::broker
