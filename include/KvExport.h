// Marks the library's public interface. The library is built with hidden visibility, so only the
// declarations marked KAVELO_API are exported from libKaveloSDK.so.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KAVELO_API __attribute__((visibility("default")))
#else
#define KAVELO_API
#endif
