// Status text words: the command tokenizer's splitting rules, one word at a time.
//
// Outside a word, blanks are skipped and a double quote switches to quoted mode (the quote itself
// is dropped). A quoted word runs to the next double quote, a normal word to the next blank; the
// character that ends a word is overwritten by the terminator. Only the limit on the number of
// words differs from tokenizeCommand: there is none.
#include "waveform/radio_link/status_words.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

void statusWords_start(StatusWords *words, char *text) {
    words->next = text;
}

char *statusWords_next(StatusWords *words) {
    char *p = words->next;
    if (!p)
        return nullptr;
    bool quoted = false;
    while (*p && (isBlank(*p) || *p == '"')) {
        if (*p == '"')
            quoted = true;
        ++p;
    }
    if (!*p) {
        words->next = nullptr;
        return nullptr;
    }
    char *word = p;
    if (quoted) {
        while (*p && *p != '"')
            ++p;
    } else {
        while (*p && !isBlank(*p))
            ++p;
    }
    if (*p) {
        *p = '\0';
        words->next = p + 1;
    } else {
        words->next = nullptr;
    }
    return word;
}
