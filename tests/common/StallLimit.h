#pragma once

// The longest the GUI thread may go without serving its events in a test: 100 ms, or ten
// times that in a sanitizer build, which runs the same code several times slower. Either
// tells a thread that serves its events from one that waits out a silent device.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEB_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEB_SANITIZED_BUILD 1
#endif
#endif

#ifdef ZEB_SANITIZED_BUILD
constexpr double kStallLimitMs = 1000;
#else
constexpr double kStallLimitMs = 100;
#endif
