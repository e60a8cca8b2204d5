// tokenizeCommand: splits a command line in place into words at spaces and tabs.
//
// Outside a word, blanks are skipped and a double quote switches to quoted mode (the quote itself
// is dropped, as are blanks and further quotes before the word). A quoted word runs to the next
// double quote, which is overwritten by the terminator; a normal word runs to the next blank, and a
// quote inside it is an ordinary character. Ending a word leaves quoted mode. When one word more
// than the caller allows would begin, the text is cut at its first character and the rest is
// ignored.
#include "waveform/service/command.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

int tokenizeCommand(char *text, char **words, int maxWords) {
    if (!text || !words || maxWords <= 0)
        return 0;
    int count = 0;
    bool quoted = false;
    char *p = text;
    for (;;) {
        while (*p && (isBlank(*p) || *p == '"')) {
            if (*p == '"')
                quoted = true;
            ++p;
        }
        if (!*p)
            return count;
        if (count == maxWords) {
            *p = '\0';
            return count;
        }
        words[count++] = p;
        if (quoted) {
            while (*p && *p != '"')
                ++p;
        } else {
            while (*p && !isBlank(*p))
                ++p;
        }
        quoted = false;
        if (!*p)
            return count;
        *p++ = '\0';
    }
}
