// Text helpers of radio-sim: C escapes in option and scenario text, safe fields in the recorded
// tab-separated files, printf-style formatting into a string. Pure functions; any thread.
#pragma once

#include <string>

// Decodes \n, \r, \t, \0, \\ and \xHH (exactly two hexadecimal digits) into bytes; every other
// character stands for itself. Returns false with *error set on a bad or unfinished escape.
bool textEscape_decode(const std::string &text, std::string *out, std::string *error);
// Makes one field of a recorded line: tab, backslash, bytes below 0x20 and from 0x7F up are
// written as \t, \\ and \xHH, so a field never holds a tab or a line end.
std::string textEscape_field(const std::string &bytes);
// printf into a std::string.
std::string textf(const char *format, ...) __attribute__((format(printf, 1, 2)));
