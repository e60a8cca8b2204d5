// Checks of the command lines the service sends: the form "C<decimal>|<text>" and numbers that
// go up by exactly one from 1. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t COMMAND_MAX_LINE = 1023; // bytes of a command line, its line feed included

struct CommandLine {
    uint32_t number = 0;
    std::string text; // after the bar
};

// Parses one line (without its line feed). Returns false with *why when the line is not a
// well-formed command: no 'C', no digits, a leading zero, a number above 32 bits, no bar, empty
// text, a carriage return or NUL inside, or longer than COMMAND_MAX_LINE with its line feed.
bool commandCheck_parse(const std::string &line, CommandLine *out, std::string *why);

// Numbers seen so far on one connection.
struct CommandNumbering {
    uint32_t last = 0; // 0: none yet, so the first must be 1
};

// Takes the next number. Returns false with *why ("not increasing: ..." when it is not above the
// last one, "skipped ..." when numbers were left out); the number becomes the last one either way.
bool commandCheck_number(CommandNumbering *numbering, uint32_t number, std::string *why);
