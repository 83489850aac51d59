#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::broker {

// Where the state key lives. `load` answers nullopt when the service holds no key for the user,
// which is the only case in which a new key may be made.
struct Keyring {
  std::function<base::Result<std::optional<std::string>>()> load;
  std::function<base::Status(const std::string& key)> store;
};

// The state key in what `secret-tool lookup` printed: exactly 64 hexadecimal digits once the white
// space around them is trimmed; nullopt for anything else.
std::optional<std::string> DecodeLookupOutput(const std::string& output);

// The desktop secret service through the `secret-tool` program on PATH, for the user whose uid
// is given in decimal. A run of the program still going when ctx ends, or `run_limit` after it
// started (a service waiting on an unlock prompt nobody answers), is killed and fails.
Keyring SecretToolKeyring(std::string uid, base::Context ctx, std::chrono::milliseconds run_limit);

// SecretToolKeyring for the process's real uid.
Keyring SystemKeyring(base::Context ctx, std::chrono::milliseconds run_limit);

}  // namespace lumitrove::broker
