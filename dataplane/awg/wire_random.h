#pragma once

// Randomness that only shapes what goes on the wire: the obfuscation's prefixes, junk and
// signature bytes and its header values, and the timers' jitter. An observer must not be able
// to predict it, but nearly every packet needs some, so it costs no system call: each thread
// draws from a ChaCha20 keystream of its own, keyed from the kernel's secure source when the
// thread first asks (and again in a child process after fork), and re-keyed from its own
// output after every block, so that nothing it holds recomputes what it handed out before.
// Keys, indices and nonces keep coming from RandomBytes (crypto.h), the kernel's source.

#include <cstdint>
#include <span>

namespace lumitrove::awg {

void WireRandomBytes(std::span<uint8_t> out);
// Uniform over [low, high].
uint32_t WireRandomInRange(uint32_t low, uint32_t high);

}  // namespace lumitrove::awg
