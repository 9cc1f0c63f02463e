// Transactions on a driver, in its dialect's words.
#include "db/driver.h"

#include <algorithm>
#include <cctype>

namespace db {

namespace {
constexpr const char* kSavepoint = "SAVEPOINT quorin_edit";
constexpr const char* kUndoSavepoint = "ROLLBACK TO SAVEPOINT quorin_edit; RELEASE SAVEPOINT quorin_edit";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT quorin_edit";
}  // namespace

std::string Driver::column_lit(const core::Json& v, bool bytes) const {
  if (bytes && v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    const bool hex = s.size() >= 2 && s[0] == '\\' && (s[1] == 'x' || s[1] == 'X') && s.size() % 2 == 0 &&
                     std::all_of(s.begin() + 2, s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (hex) return "X'" + s.substr(2) + "'";
  }
  return lit(v);
}

core::Result<Transaction> Driver::begin() {
  const bool nested = in_transaction();
  QTRY(script(nested ? kSavepoint : dialect_.begin()));
  return Transaction(*this, nested);
}

core::Result<void> Driver::begin_read_only(std::chrono::milliseconds statement_timeout) {
  QTRY(script(dialect_.begin_read_only(statement_timeout)));
  return {};
}

void Driver::end_read_only() {
  if (broken()) return;
  if (!script("ROLLBACK") || in_transaction()) give_up();
}

core::Result<void> Transaction::commit() {
  QTRY(k_->script(nested_ ? kReleaseSavepoint : "COMMIT"));
  return {};
}

core::Result<void> Transaction::rollback() {
  QTRY(k_->script(nested_ ? kUndoSavepoint : "ROLLBACK"));
  return {};
}

}  // namespace db
