// The resident memory of this process (/proc/self/status), for tests whose
// fault is what an input grows into: now, and at its peak since reset_peak().
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace testing_support {

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in bytes.
inline std::uint64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// How far the peak rose above the resident size when reset_peak() was called
// (`before`); other threads may have given memory back meanwhile.
inline std::uint64_t peak_above(std::uint64_t before) {
  const std::uint64_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace testing_support
