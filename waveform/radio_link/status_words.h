// Status text words: splits the text of one status line in place into words, with no limit on
// their number, by the command tokenizer's rules (spaces and tabs; a double quote groups a word
// with blanks). A radio's full slice status has 40 to 80 fields, so the tokenizer's 16-word limit
// for commands would lose most of them. Pure; any thread; the text is the caller's.
#pragma once

struct StatusWords {
    char *next; // where the search for the next word starts; nullptr at the end
};

void statusWords_start(StatusWords *words, char *text);
// The next word (NUL-terminated in place), or nullptr when the text is used up.
char *statusWords_next(StatusWords *words);
