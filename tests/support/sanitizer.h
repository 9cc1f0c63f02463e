// Whether the build runs under AddressSanitizer or ThreadSanitizer: their
// shadow memory and quarantine of freed blocks make a bound on the resident
// size meaningless, and their checks on every access slow the code several
// times over.
#pragma once

#include <chrono>

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// How much longer a wait may take in a sanitized build; every time limit that
// stands for "hung" rather than "too slow" is scaled by it. ThreadSanitizer
// runs memory-bound code 5-15 times slower.
inline constexpr int kTimeScale = kSanitized ? 8 : 1;

template <class Rep, class Period>
constexpr auto scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * kTimeScale;
}

}  // namespace testing_support
