#include "ssh/private_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base64.h"

namespace ssh {

namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

// Wipes what it holds when it goes: decoded key material.
struct Secret {
  std::string text;
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

// libssh must never ask on a terminal for a passphrase.
int no_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

core::Result<KeyPtr> import_with_libssh(const std::string& text, const char* passphrase) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, no_prompt, nullptr, &key) != SSH_OK || !key)
    return core::fail("wrong passphrase or damaged key");
  return KeyPtr(key);
}

// The cipher name of an openssh-key-v1 blob, read from its base64 body.
std::optional<std::string> openssh_cipher(std::string_view block) {
  auto body_start = block.find('\n');
  auto body_end = block.find("-----END");
  if (body_start == std::string_view::npos || body_end == std::string_view::npos || body_end < body_start)
    return std::nullopt;
  std::string b64;
  for (char c : block.substr(body_start, body_end - body_start))
    if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
  auto raw = core::base64_decode(b64);
  if (!raw || raw->size() < kOpensshMagic.size() + 4) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(raw->data()), kOpensshMagic.size()) != kOpensshMagic)
    return std::nullopt;
  const std::uint8_t* p = raw->data() + kOpensshMagic.size();
  std::uint32_t len = (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  if (len > raw->size() - kOpensshMagic.size() - 4) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p + 4), len);
}

core::Result<KeyPtr> decode_openssh(const std::string& text, std::size_t begin,
                                    const std::optional<std::string>& passphrase) {
  auto end = text.find(kOpensshEnd, begin);
  if (end == std::string::npos) return core::fail("the OpenSSH key block has no end line");
  std::string block(text, begin, end + kOpensshEnd.size() - begin);
  block.push_back('\n');
  auto cipher = openssh_cipher(block);
  if (!cipher) return core::fail("the OpenSSH key block is damaged");
  if (*cipher == "none" && passphrase) return core::fail("the key is not encrypted; a passphrase cannot be applied");
  if (*cipher != "none" && !passphrase) return core::fail("the key is encrypted and no passphrase was given");
  return import_with_libssh(block, passphrase ? passphrase->c_str() : nullptr);
}

struct PassCtx {
  const std::optional<std::string>* passphrase;
  bool asked_without = false;
};

int pem_pass(char* buf, int size, int, void* u) {
  auto* ctx = static_cast<PassCtx*>(u);
  if (!*ctx->passphrase) {
    ctx->asked_without = true;
    return -1;
  }
  const std::string& p = **ctx->passphrase;
  if (p.size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, p.data(), p.size());
  return static_cast<int>(p.size());
}

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
void put_str(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// An Ed25519 key as an unencrypted openssh-key-v1 text (libssh 0.10 imports a
// PKCS#8 Ed25519 key but cannot sign with it).
core::Result<KeyPtr> ed25519_as_openssh(EVP_PKEY* pkey) {
  Secret seed, pub;
  seed.text.resize(32);
  pub.text.resize(32);
  size_t slen = 32, plen = 32;
  if (EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(seed.text.data()), &slen) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(pub.text.data()), &plen) != 1 || slen != 32 ||
      plen != 32)
    return core::fail("the Ed25519 key cannot be read");
  std::string pub_blob;
  put_str(pub_blob, "ssh-ed25519");
  put_str(pub_blob, pub.text);
  Secret priv;
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  put_u32(priv.text, check);
  put_u32(priv.text, check);
  put_str(priv.text, "ssh-ed25519");
  put_str(priv.text, pub.text);
  Secret pair{seed.text};
  pair.text.append(pub.text);
  put_str(priv.text, pair.text);
  put_str(priv.text, "");
  for (char pad = 1; priv.text.size() % 8; ++pad) priv.text += pad;
  Secret blob;
  blob.text.assign(kOpensshMagic);
  put_str(blob.text, "none");
  put_str(blob.text, "none");
  put_str(blob.text, "");
  put_u32(blob.text, 1);
  put_str(blob.text, pub_blob);
  put_str(blob.text, priv.text);
  Secret b64{core::base64_encode(blob.text)};
  Secret pem;
  pem.text.append(kOpensshBegin).append("\n");
  for (std::size_t i = 0; i < b64.text.size(); i += 70)
    pem.text.append(b64.text, i, std::min<std::size_t>(70, b64.text.size() - i)).append("\n");
  pem.text.append(kOpensshEnd).append("\n");
  return import_with_libssh(pem.text, nullptr);
}

std::string openssl_reason() {
  unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return r ? r : "unsupported key";
}

// PEM forms through OpenSSL, then to libssh as unencrypted PKCS#8 (or OpenSSH for Ed25519).
core::Result<KeyPtr> decode_pem(const std::string& text, const std::optional<std::string>& passphrase) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  PassCtx ctx{&passphrase};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(in.get(), nullptr, pem_pass, &ctx),
                                                           &EVP_PKEY_free);
  if (!pkey) {
    if (ctx.asked_without) {
      ERR_clear_error();
      return core::fail("the key is encrypted and no passphrase was given");
    }
    unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      return core::fail("no private key block found");
    }
    return core::fail("wrong passphrase or damaged key ({})", openssl_reason());
  }
  if (EVP_PKEY_get_id(pkey.get()) == EVP_PKEY_ED25519) return ed25519_as_openssh(pkey.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (PEM_write_bio_PKCS8PrivateKey(out.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return core::fail("unsupported key ({})", openssl_reason());
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  Secret plain{std::string(data, static_cast<std::size_t>(n))};
  OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return import_with_libssh(plain.text, nullptr);
}

}  // namespace

core::Result<KeyPtr> decode_private_key(const std::string& text, const std::optional<std::string>& passphrase) {
  if (auto begin = text.find(kOpensshBegin); begin != std::string::npos) return decode_openssh(text, begin, passphrase);
  return decode_pem(text, passphrase);
}

}  // namespace ssh
