/*
 * Hashes data in pieces through an OpenSSL EVP context, with one-shot helpers on top that use a
 * fresh hasher per call.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace core {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  // If this throws, ctx_ is already built and frees the context; EVP_MD_CTX_free accepts null.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 init");
}
// Defined here because Ctx is complete only in this file.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t len) { EVP_DigestUpdate(ctx_->md, data, len); }

Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, d.data(), &n);
  // A finalised EVP context takes no more data until it is initialised again.
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
  return d;
}

Digest sha256(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0x3A gives '3' (0x3A >> 4 = 3), then 'a' (0x3A & 15 = 10).
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace core
