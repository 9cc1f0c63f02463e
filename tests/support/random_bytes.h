#pragma once
// Reproducible incompressible content for transfer tests: the same seed gives
// the same bytes on every run.
#include <cstdint>
#include <random>
#include <string>

namespace testing_support {

inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace testing_support
