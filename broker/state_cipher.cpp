/*
 * Seals and opens the state with AES-256-GCM through OpenSSL. SealState draws a nonce from
 * SecureRandom and UnsealState takes it from the front of the sealed bytes; both then go through
 * Begin, which binds the key, the nonce and the label before the body is processed.
 */
#include "broker/state_cipher.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace lumitrove::broker {
namespace {

using base::Error;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Chosen for a non-const std::string, giving OpenSSL a writable buffer; other text takes the
// read-only overload.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Starts an AES-256-GCM operation with the key, the nonce and the state label as associated data.
base::Result<CipherCtx> Begin(bool encrypt, std::string_view key, std::string_view nonce) {
  if (key.size() != kStateKeyBytes) return Error("invalid state key");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error("cipher unavailable");
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  int len = 0;
  // The order matters: the nonce length must be set before the nonce is passed in. The last call
  // has a null output, which makes OpenSSL treat the label as associated data.
  bool ok =
      init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kStateNonceBytes, nullptr) == 1 &&
      init(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
      (encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate)(
          ctx.get(), nullptr, &len, Bytes(kStateLabel), static_cast<int>(kStateLabel.size())) == 1;
  if (!ok) return Error("cipher setup failed");
  return ctx;
}

}  // namespace

base::Status SecureRandom(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until the buffer is full.
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("random", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return base::Ok();
}

base::Result<std::string> SealState(std::string_view key, std::string_view plaintext) {
  std::string sealed(kStateNonceBytes + plaintext.size() + kStateTagBytes, '\0');
  // The nonce must be new for each seal, since GCM loses its protection when one repeats under the
  // same key.
  if (auto s = SecureRandom(sealed.data(), kStateNonceBytes); !s) return s.error();
  auto ctx = Begin(true, key, std::string_view(sealed).substr(0, kStateNonceBytes));
  if (!ctx) return ctx.error();
  unsigned char* body = Bytes(sealed) + kStateNonceBytes;
  int len = 0;
  int tail = 0;
  // GCM output is as long as its input, and the tag exists only after the final call. For 100
  // bytes of plaintext the body starts at 12, the tag at 112, and the total is 128.
  if (EVP_EncryptUpdate(ctx->get(), body, &len, Bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), body + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kStateTagBytes,
                          body + plaintext.size()) != 1) {
    return Error("seal failed");
  }
  return sealed;
}

base::Result<std::string> UnsealState(std::string_view key, std::string_view sealed) {
  if (key.size() != kStateKeyBytes) return Error("invalid state key");
  // Exactly 28 bytes is valid: a nonce and a tag around an empty plaintext.
  if (sealed.size() < kStateNonceBytes + kStateTagBytes || sealed.size() > kMaxSealedState) {
    return Error("invalid protected state");
  }
  auto ctx = Begin(false, key, sealed.substr(0, kStateNonceBytes));
  if (!ctx) return ctx.error();
  std::string_view body =
      sealed.substr(kStateNonceBytes, sealed.size() - kStateNonceBytes - kStateTagBytes);
  std::string tag(sealed.substr(sealed.size() - kStateTagBytes));
  std::string plaintext(body.size(), '\0');
  int len = 0;
  int tail = 0;
  // Decryption fills the buffer before the tag is checked by the final call, so on failure the
  // text is dropped, not returned.
  if (EVP_DecryptUpdate(ctx->get(), Bytes(plaintext), &len, Bytes(body),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kStateTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), Bytes(plaintext) + len, &tail) != 1) {
    return Error("protected state failed authentication");
  }
  return plaintext;
}

}  // namespace lumitrove::broker
