// Test helper: a logPrintf sink that appends to the std::string given as its context, and a scope
// that collects everything logPrintf writes while it lives. Header only, for any test.
#pragma once

#include <cstddef>
#include <string>

#include "waveform/common/log.h"

inline void logCapture_appendSink(const char *text, size_t length, void *context) {
    static_cast<std::string *>(context)->append(text, length);
}

struct LogCaptureScope {
    std::string text;
    LogCaptureScope() { log_setSink(logCapture_appendSink, &text); }
    ~LogCaptureScope() { log_setSink(nullptr, nullptr); }
    LogCaptureScope(const LogCaptureScope &) = delete;
    LogCaptureScope &operator=(const LogCaptureScope &) = delete;
};
