#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumitrove::broker {

inline constexpr size_t kStateKeyBytes = 32;
inline constexpr size_t kStateNonceBytes = 12;
inline constexpr size_t kStateTagBytes = 16;
// Largest sealed state accepted on reading.
inline constexpr size_t kMaxSealedState = 12 * 1024 * 1024;

// The associated data bound into every sealed state. Changing it makes every existing state file
// unreadable, so it is fixed for all builds.
inline constexpr std::string_view kStateLabel = "net.lumitrove/user-state/v1.0";
static_assert(kStateLabel.size() == 29);

// AES-256-GCM: returns nonce || ciphertext || tag with a fresh random nonce.
base::Result<std::string> SealState(std::string_view key, std::string_view plaintext);
// The reverse; fails on a wrong key, any altered byte or a length outside 28..12 MiB.
base::Result<std::string> UnsealState(std::string_view key, std::string_view sealed);

// Fills `out` from the kernel's secure random source.
base::Status SecureRandom(void* out, size_t size);

}  // namespace lumitrove::broker
