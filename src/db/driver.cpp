// Transactions on a driver, in its dialect's words.
#include "db/driver.h"

#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace db {

namespace {
constexpr const char* kSavepoint = "SAVEPOINT quorin_edit";
// Rolling back to a savepoint keeps it defined, so the RELEASE is needed to remove it while the
// outer transaction stays open.
constexpr const char* kUndoSavepoint = "ROLLBACK TO SAVEPOINT quorin_edit; RELEASE SAVEPOINT quorin_edit";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT quorin_edit";
}  // namespace

bool loopback_address(const sockaddr* a, socklen_t len) {
  if (a->sa_family == AF_UNIX) return true;
  if (a->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
    const in6_addr& b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&b)) return true;
    return IN6_IS_ADDR_V4MAPPED(&b) && b.s6_addr[12] == 127;
  }
  return false;
}

bool loopback_peer(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  return loopback_address(reinterpret_cast<const sockaddr*>(&a), len);
}

std::string Driver::column_lit(const core::Json& v, bool bytes) const {
  if (bytes && v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // "\x4142" becomes X'4142' and a bare "\x" the empty X''. An odd digit count or any other
    // character falls through to an ordinary string literal. Since only hex digits pass, the text
    // can go between the quotes unescaped.
    const bool hex = s.size() >= 2 && s[0] == '\\' && (s[1] == 'x' || s[1] == 'X') && s.size() % 2 == 0 &&
                     std::all_of(s.begin() + 2, s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (hex) return "X'" + s.substr(2) + "'";
  }
  return lit(v);
}

core::Result<Transaction> Driver::begin() {
  // Read before the script runs, since BEGIN itself would make it true; the Transaction keeps the
  // answer to choose its matching end.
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
  // A nested commit only releases the savepoint: its changes last only if the outer transaction
  // commits.
  QTRY(k_->script(nested_ ? kReleaseSavepoint : "COMMIT"));
  return {};
}

core::Result<void> Transaction::rollback() {
  QTRY(k_->script(nested_ ? kUndoSavepoint : "ROLLBACK"));
  return {};
}

}  // namespace db
