// Connector/C's sign-in plug-ins that can put the password on the wire
// (mysql_clear_password, dialog, sha256_password, and caching_sha2_password's
// full authentication, which off TLS sends it RSA-encrypted with a key the
// server itself hands over) are registered once under their own names in a
// guarded form, and the built-in mysql_native_password (a scramble an observer
// can crack) is guarded in place: off TLS, to a peer that is not on this
// machine, they send nothing but an empty password, and the sign-in fails with
// a clear reason instead. Over TLS, and to a loopback peer when the session
// allows it (Limits::loopback_passwords), they run unchanged.
#pragma once

#include <mysql.h>

#include <string>

namespace db {

// Registers the guarded plug-ins, once per process; `m` is any handle made by
// mysql_init. Plug-ins that could not be put in place are left out of the
// handle's allowed sign-in methods instead (MARIADB_OPT_RESTRICTED_AUTH).
void guard_password_plugins(MYSQL* m);

// Whether the sign-ins that follow on this thread may send the password off TLS
// to a loopback peer.
void allow_loopback_passwords(bool allow);

// Why the last sign-in on this thread was stopped before the password left;
// empty when it was not. Reset by taking it.
std::string take_password_refusal();

}  // namespace db
