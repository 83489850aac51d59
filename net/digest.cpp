/*
 * Hashes the bytes with OpenSSL's EVP_Digest and hex-encodes just the 32 bytes it reports, not the
 * whole buffer.
 */
#include "net/digest.h"

#include <openssl/evp.h>

#include <span>

#include "base/text.h"

namespace lumitrove::net {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return base::HexEncode(std::span<const unsigned char>(digest, length));
}

}  // namespace lumitrove::net
