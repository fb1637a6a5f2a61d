#pragma once

// Which sanitizer, if any, the tests and the tool were built with.
constexpr bool kAddressSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

constexpr bool kThreadSanitizedBuild =
#if defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Sanitized binaries reserve terabytes of address space for their shadow
// memory, so an address-space limit cannot apply to them.
constexpr bool kSanitizedBuild = kAddressSanitizedBuild || kThreadSanitizedBuild;
