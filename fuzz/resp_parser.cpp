// The RESP reader on bytes a server could send, fed in two pieces split where
// the first byte says, so that truncation and resumption are both exercised.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "redisdb/resp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);
  redisdb::Parser p;
  redisdb::Reply r;
  p.feed(in.substr(0, cut));
  while (p.next(r) == redisdb::Parser::Status::ok) r.find_error();
  p.feed(in.substr(cut));
  while (p.next(r) == redisdb::Parser::Status::ok) r.find_error();
  return 0;
}
