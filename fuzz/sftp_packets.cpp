// SFTP reply bodies as the client reads them: the first byte is the packet
// type, the rest is read field by field as each reply is; no read may pass the
// end of the packet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sftp/protocol.h"

using namespace sftp::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Reader rd(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  switch (data[0]) {
    case VERSION:
      rd.u32();
      while (rd.ok() && !rd.at_end()) {
        rd.str();
        rd.str();
      }
      break;
    case STATUS:
      rd.u32();
      rd.u32();
      rd.str();
      rd.str();
      break;
    case HANDLE:
    case DATA:
      rd.u32();
      rd.str();
      break;
    case NAME:
      rd.u32();
      for (std::uint32_t n = rd.u32(); n > 0 && rd.ok(); --n) {
        rd.str();
        rd.str();
        rd.attrs();
      }
      break;
    case ATTRS:
      rd.u32();
      rd.attrs();
      break;
    default:
      rd.u32();
      rd.u64();
      rd.str();
  }
  return 0;
}
