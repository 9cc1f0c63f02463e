// The update manifest and its minisign signature: input is the manifest JSON,
// a NUL, the signature (base64 of the .minisig file), a NUL, the package bytes.
// The public key is fixed (seed of zeros, key id "QUORINFZ") so that the seed
// corpus can carry signatures that verify and reach the trusted comment.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "shell/update.h"

namespace {

std::string public_key() {
  unsigned char seed[crypto_sign_SEEDBYTES] = {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed);
  std::string raw = "EdQUORINFZ" + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
  return core::base64_encode("untrusted comment: fuzz key\n" + core::base64_encode(raw) + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key = sodium_init() < 0 ? std::string() : public_key();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t a = in.find('\0');
  std::size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  if (b == std::string_view::npos) return 0;
  std::string_view manifest = in.substr(0, a), signature = in.substr(a + 1, b - a - 1), package = in.substr(b + 1);

  auto j = core::Json::parse(manifest, nullptr, false);
  if (auto m = shell::update::parse_manifest(j)) (void)shell::update::compare_versions(m->version, "1.2.3-rc.1+b");
  if (auto trusted = shell::update::verify_signature(package, key, signature)) {
    if (auto v = shell::update::signed_version(*trusted)) (void)shell::update::compare_versions(*v, "0.1.0");
  }
  return 0;
}
