#pragma once

// Sanitized binaries reserve terabytes of address space for their shadow
// memory, so an address-space limit cannot apply to them.
constexpr bool kSanitizedBuild =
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
