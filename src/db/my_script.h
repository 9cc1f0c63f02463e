// Cutting a MySQL script into batches of whole statements. The server keeps
// the memory of every statement of one multi-statement text until the text is
// done, so a script of many thousands of statements sent as one costs it
// gigabytes and several times the time; sent as batches of a few tens of
// kilobytes it runs as the standard client runs it, with far fewer round trips.
//
// A cut is made only where the server itself ends a statement: after a ';'
// outside quotes and comments, in the part of the script made of statements
// that cannot hold a compound block (INSERT, UPDATE, CREATE TABLE, SET ...).
// From the first statement of any other kind (a procedure, a trigger, IF ...
// END IF, BEGIN NOT ATOMIC, DELIMITER, anything unknown), or one that may change
// how the rest is read (a SET of sql_mode), the rest goes as one. Pure.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace db {

// The batches, in order, which put together are `sql` exactly; each but the
// last ends with the ';' of its last statement, and none holds only blanks and
// comments. `backslash_escapes`: whether '\' escapes in a string literal (the
// session is not in NO_BACKSLASH_ESCAPES). `batch_bytes`: a batch is cut at the
// first statement end past this size.
std::vector<std::string_view> my_script_batches(std::string_view sql, bool backslash_escapes, std::size_t batch_bytes);

}  // namespace db
