#pragma once

namespace TestSupport {

// ThreadSanitizer slows counting down about tenfold: tests that repeat whole runs over many option sets
// take a part of the set under it (the Release and AddressSanitizer builds run them all), so that the
// suite stays within CI's time on a small machine. g++ and clang both define __SANITIZE_THREAD__ then.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif

// Any sanitizer's runtime opens files of its own (/proc/self/maps) when it checks or reports: a run under
// an open-file limit of a handful cannot pass its checks there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif

// Under ThreadSanitizer, only the canonical run with minimum 1 and the non-canonical one with minimum 2 of
// the four combinations.
inline bool ModeTakenUnderThreadSanitizer(bool canonical, int minCount) {
    return !underThreadSanitizer || canonical == (minCount == 1);
}

} // namespace TestSupport
