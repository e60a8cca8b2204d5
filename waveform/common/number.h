// Parser for unsigned numbers in radio text (slice numbers, handles, owners).
// Pure function; any thread.
#pragma once

#include <cstdint>

// Parses the whole word: "0x"/"0X" then hexadecimal digits, a leading 0 then octal digits, else
// decimal. No sign, no blank, no trailing text, no overflow of 32 bits. Returns false (and leaves
// *value alone) when the word is not such a number; nullptr word or value gives false.
bool parseRadioUnsigned(const char *word, uint32_t *value);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hexDigitValue(char c);
