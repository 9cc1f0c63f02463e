// Private key texts: OpenSSH, PEM (PKCS#1, SEC1, legacy encryption) and PKCS#8
// (plain or encrypted), decoded into a libssh key.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace ssh {

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// Decodes the whole text with `passphrase` (none when absent; an empty one is
// still a passphrase). An unencrypted OpenSSH key given a passphrase is refused.
// Failure: the decoder's text (English).
core::Result<KeyPtr> decode_private_key(const std::string& text, const std::optional<std::string>& passphrase);

}  // namespace ssh
