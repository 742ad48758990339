#pragma once

// The longest the GUI thread may sleep without serving its events in a test: 200 ms, or 1000
// ms in a sanitizer build, which runs the same code several times slower. A request waiting
// out a silent device's ten rounds holds the thread far longer, while a loaded test machine
// alone was seen to hold a sleeping thread back about 100 ms.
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
constexpr double kStallLimitMs = 200;
#endif
