// Test helper: collects everything logPrintf writes while an instance lives.
#include "tests/vocoder/log_capture.h"

#include "waveform/common/log.h"

namespace serial_test {
namespace {
void captureSink(const char *text, size_t length, void *context) {
    static_cast<std::string *>(context)->append(text, length);
}
} // namespace

LogCapture::LogCapture() {
    // The sink writes straight into text_, so the destructor has to unset it before text_ goes
    // away.
    log_setSink(captureSink, &text_);
}
LogCapture::~LogCapture() {
    log_setSink(nullptr, nullptr);
}

size_t LogCapture::count(const std::string &needle) const {
    size_t found = 0;
    // Each search resumes behind the previous match, so overlaps are not counted: "aa" occurs once
    // in "aaa".
    for (size_t at = text_.find(needle); at != std::string::npos;
         at = text_.find(needle, at + needle.size())) {
        ++found;
    }
    return found;
}

} // namespace serial_test
