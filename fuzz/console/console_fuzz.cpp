// libFuzzer target for the command language. The first byte picks the tokeniser's word limit
// (1 ... 32); the rest is used three ways: as one text for the tokeniser, whose words must lie
// inside the text, be terminated and number no more than the limit; as one command line for the
// dispatcher; and as keys for the line editor, each entered line going to the dispatcher as the
// console thread would send it. An end of input is given at the end, and the editor's buffers must
// stay terminated and within their sizes throughout.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/console/console_fuzz_fakes.h"
#include "waveform/common/log.h"
#include "waveform/service/command.h"
#include "waveform/service/console_editor.h"

namespace {

void discard(const char *, size_t, void *) {}

void dispatch(char *line) {
    try {
        dispatchCommand(line);
    } catch (const FuzzExit &e) {
        if (e.code != 0)
            __builtin_trap(); // exit and quit end with code 0
    }
}

void tokenize(const uint8_t *data, size_t size, int maxWords) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    char *words[32];
    int count = tokenizeCommand(text.data(), words, maxWords);
    if (count < 0 || count > maxWords)
        __builtin_trap();
    const char *begin = text.data();
    const char *end = begin + text.size();
    for (int i = 0; i < count; ++i) {
        if (words[i] < begin || words[i] >= end || !memchr(words[i], '\0', end - words[i]))
            __builtin_trap();
        if (*words[i] == '\0' || *words[i] == ' ' || *words[i] == '\t')
            __builtin_trap(); // a word is never empty and never starts with a blank
    }
}

void edit(const uint8_t *data, size_t size) {
    static ConsoleEditor editor;
    consoleEditor_init(&editor);
    for (size_t i = 0; i <= size; ++i) {
        int key = i < size ? data[i] : -1;
        ConsoleEcho echo;
        ConsoleEditorResult result = consoleEditor_key(&editor, key, &echo);
        if (echo.length > sizeof echo.bytes || editor.length >= sizeof editor.line ||
            editor.line[editor.length] != '\0' ||
            !memchr(editor.recall, '\0', sizeof editor.recall))
            __builtin_trap();
        if (result == CONSOLE_EDITOR_LINE)
            dispatch(editor.line);
        if (result == CONSOLE_EDITOR_END_OF_INPUT && i != size)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (log_setSink(discard, nullptr), true);
    (void)ready;
    if (size < 1)
        return 0;
    int maxWords = 1 + data[0] % 32;
    tokenize(data + 1, size - 1, maxWords);

    std::vector<char> line(data + 1, data + size);
    line.push_back('\0');
    dispatch(line.data());

    edit(data + 1, size - 1);
    return 0;
}
