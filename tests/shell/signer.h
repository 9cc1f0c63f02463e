// Makes minisign keys and signatures for tests: a key pair generated in the
// test, public key and signature files as the updater's configuration and
// manifest carry them (base64 of the file text).
#pragma once

#include <sodium.h>

#include <array>
#include <string>

#include "core/base64.h"

namespace shell_test {

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id = std::string(8, '\0');

  SigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  // base64 of the two-line public key file.
  std::string public_file() const {
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return core::base64_encode("untrusted comment: minisign public key\n" + core::base64_encode(raw) + "\n");
  }

  std::string sign_raw(const std::string& data) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk.data());
    return sig;
  }

  // base64 of the four-line signature file.
  std::string sign(const std::string& data, bool prehashed = true, const std::string& trusted = "timestamp:1 file:pkg",
                   const std::string& id_override = "", const std::string& trusted_shown = "") const {
    std::string message = data;
    if (prehashed) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    std::string sig = sign_raw(message);
    std::string line = (prehashed ? "ED" : "Ed") + (id_override.empty() ? key_id : id_override) + sig;
    std::string global = sign_raw(sig + trusted);
    std::string file = "untrusted comment: signature from a test key\n" + core::base64_encode(line) +
                       "\ntrusted comment: " + (trusted_shown.empty() ? trusted : trusted_shown) + "\n" +
                       core::base64_encode(global) + "\n";
    return core::base64_encode(file);
  }

  // A release's signature: the trusted comment names the package's version.
  std::string release(const std::string& data, const std::string& version, bool prehashed = true) const {
    return sign(data, prehashed, "timestamp:1\tfile:quorin-talvex\tversion:" + version);
  }
};

}  // namespace shell_test
