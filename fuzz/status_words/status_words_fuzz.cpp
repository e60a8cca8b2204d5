// Fuzz target for the status words. The input is one status text (up to its first NUL). It is
// split twice, by the status words and by the command tokeniser with a word limit above the
// number of words found; the two must give the same words at the same places, since the status
// words follow the tokeniser's rules without its limit. Every word lies inside the text, is
// terminated there, is not empty and does not start with a blank; after the end, the next call
// still says the text is used up. A broken invariant traps, so the fuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "waveform/radio_link/status_words.h"
#include "waveform/service/command.h"

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> a(data, data + size);
    a.push_back('\0');
    std::vector<char> b = a;
    const char *begin = a.data();
    const char *end = begin + a.size();

    std::vector<size_t> offsets;
    StatusWords words;
    statusWords_start(&words, a.data());
    while (const char *word = statusWords_next(&words)) {
        require(word >= begin && word < end && std::memchr(word, '\0', end - word) != nullptr);
        require(*word != '\0' && *word != ' ' && *word != '\t');
        offsets.push_back(static_cast<size_t>(word - begin));
        require(offsets.size() <= a.size()); // each word takes at least one byte of the text
    }
    require(statusWords_next(&words) == nullptr);

    const int limit = static_cast<int>(offsets.size()) + 1;
    std::vector<char *> tokens(static_cast<size_t>(limit));
    const int count = tokenizeCommand(b.data(), tokens.data(), limit);
    require(count == static_cast<int>(offsets.size()));
    for (int i = 0; i < count; ++i) {
        require(static_cast<size_t>(tokens[i] - b.data()) == offsets[static_cast<size_t>(i)]);
        require(std::strcmp(tokens[i], a.data() + offsets[static_cast<size_t>(i)]) == 0);
    }
    return 0;
}
