// Trace and warning routines for tests, of the kit's callback shape
// (void *ctx, const char *fmt, ...): each formatted line is appended to a
// string the test then checks. trace appends to g_trace; trace_into<&s>
// appends to s; trace_format formats one line for routines of other shapes.
#ifndef QEN_TEST_TRACE_CAPTURE_H
#define QEN_TEST_TRACE_CAPTURE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include <string>

// The longest line kept, with its terminating NUL; a longer one is cut.
inline constexpr size_t kTraceLineMax = 2048;

// What fmt makes of the arguments ap, cut at kTraceLineMax - 1 bytes.
inline std::string trace_format(const char *fmt, va_list ap) {
  char buf[kTraceLineMax];
  vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

template <std::string *Into>
void trace_into(void *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  *Into += trace_format(fmt, ap);
  va_end(ap);
}

inline std::string g_trace;

inline void trace(void *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_trace += trace_format(fmt, ap);
  va_end(ap);
}

#endif  // QEN_TEST_TRACE_CAPTURE_H
