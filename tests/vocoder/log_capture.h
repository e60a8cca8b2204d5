// Test helper: collects everything logPrintf writes while an instance lives.
#pragma once

#include <string>

// In its own namespace: helpers here are linked into every test of the folder.
namespace serial_test {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }
    // Number of times `needle` occurs in the captured text.
    size_t count(const std::string &needle) const;

  private:
    std::string text_;
};

} // namespace serial_test
