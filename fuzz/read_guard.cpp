// The read guard's reading of an SQL text, in either server's rules (the first
// byte picks): the verdict and the names it would look up in the catalog.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/agent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool mysql = data[0] & 1;
  std::string_view sql(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)agent::read_only_text(sql, mysql);
  for (const auto& name : agent::sql_names(sql, mysql)) (void)name.size();
  return 0;
}
