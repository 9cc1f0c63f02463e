// Whether the build runs under AddressSanitizer or ThreadSanitizer: their
// shadow memory and quarantine of freed blocks make a bound on the resident
// size meaningless.
#pragma once

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testing_support
