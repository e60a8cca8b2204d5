// libFuzzer target: arbitrary text as a registration response, parsed as the sequence does (the
// code, then the stream ids from its message part) and as a bare create message. Accepted ids must
// be four different non-zero values, and the message must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "waveform/radio_link/registration.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void checkIds(const char *message) {
    StreamIds ids = {1, 1, 1, 1, false};
    if (!registration_parseStreamIds(message, &ids)) {
        check(!ids.valid && ids.txStreamIn == 1);
        return;
    }
    check(ids.valid && strlen(message) <= 1000);
    const uint32_t v[] = {ids.txStreamIn, ids.rxStreamIn, ids.txStreamOut, ids.rxStreamOut};
    for (int a = 0; a < 4; a++) {
        check(v[a] != 0);
        for (int b = a + 1; b < 4; b++)
            check(v[a] != v[b]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *begin = text.c_str();
    const size_t length = strlen(begin); // the text ends at the first NUL, as a line would
    uint32_t code = 0;
    const char *message = nullptr;
    if (registration_parseResponseCode(begin, &code, &message)) {
        check(message >= begin && message <= begin + length);
        check(message == begin + length || message[-1] == '|');
        checkIds(message);
    }
    checkIds(begin);
    return 0;
}
