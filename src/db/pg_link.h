// The start of a PostgreSQL connection, driven step by step so that a server
// reached without TLS, off this machine, never gets the password in clear or
// as an MD5 hash: libpq
// 15 sends whatever the server asks for, so until the sign-in is over libpq
// talks to a socket pair of ours, and the server's answers reach it only after
// the authentication requests among them have been looked at. Once the link is
// encrypted, or the sign-in done, libpq gets its own TCP socket back.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <string>

namespace db {

struct PgStart {
  PGconn* conn = nullptr;  // owned by the caller (PQfinish), CONNECTION_OK or not
  // Set when the sign-in was stopped before the password left: why, for the user.
  std::string refused;
  bool timed_out = false;
};

// Starts the connection from keyword lists (as PQconnectStartParams takes them)
// and drives it to its end within `budget`. `setup` runs on the new PGconn
// before any byte is exchanged (the notice receiver goes there). With
// `loopback_passwords`, a server on this machine may ask for the password in
// clear or as MD5 (Limits::loopback_passwords).
PgStart pg_start(const char* const* keys, const char* const* values, std::chrono::milliseconds budget,
                 void (*setup)(PGconn*, void*), void* setup_arg, bool loopback_passwords);

}  // namespace db
