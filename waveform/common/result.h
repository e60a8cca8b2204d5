// Result codes of the waveform service, shared by every module.
// A command's result travels to the radio in decimal, so the values are fixed.
#pragma once

#include <cstdint>

typedef uint32_t ServiceResult;

enum : ServiceResult {
    RESULT_OK = 0,
    RESULT_FAILED = 0x50000000u,
    RESULT_NO_MEMORY = 0x5000000Bu,
    RESULT_UNSUPPORTED = 0x50000015u,
    RESULT_TERMINATE = 0x50000037u,
    RESULT_CONNECTION_CLOSED = 0x5000003Au,
    RESULT_BAD_ARGUMENT = 0x50000FFFu,
};
