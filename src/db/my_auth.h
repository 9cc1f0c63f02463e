// Connector/C's sign-in plug-ins that can put the password on the wire
// (mysql_clear_password, dialog, sha256_password, and caching_sha2_password's
// full authentication, which off TLS sends it RSA-encrypted with a key the
// server itself hands over) are registered once under their own names in a
// guarded form: off TLS they send nothing but an empty password, and the
// sign-in fails with a clear reason instead. Over TLS they run unchanged.
#pragma once

#include <mysql.h>

#include <string>

namespace db {

// Registers the guarded plug-ins, once per process; `m` is any handle made by
// mysql_init. Plug-ins that could not be put in place are left out of the
// handle's allowed sign-in methods instead (MARIADB_OPT_RESTRICTED_AUTH).
void guard_password_plugins(MYSQL* m);

// Why the last sign-in on this thread was stopped before the password left;
// empty when it was not. Reset by taking it.
std::string take_password_refusal();

}  // namespace db
