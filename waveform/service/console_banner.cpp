// The console banner: notice, contact block, the WAVEFORM box, build date and address lines.
//
// The box is 76 columns wide. Its art rows are built from a 5x5 glyph per letter, one loop over
// the rows and letters, so the word and the box width are data.
#include "waveform/service/console_banner.h"

#include <cstdint>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"

namespace {

const char *const NOTICE[] = {
    "*",
    "*  Corvane DV waveform service: D-STAR digital voice for a networked SDR radio.",
    "*  Copyright (C) the Corvane developers.",
    "*",
    "*  This program is distributed in the hope that it will be useful, but",
    "*  WITHOUT ANY WARRANTY; without even the implied warranty of",
    "*  MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.",
    "*  You may use, copy and redistribute it under the terms of the licence",
    "*  that comes with it; see the licence file in the installation folder.",
    "*",
};

const char *const CONTACT[] = {
    "*  Contact Corvane:",
    "*    E-mail : dv-support@corvane.example",
    "*    Post   : Corvane Radio Software, 1 Antenna Way, Fieldtown",
    "*",
};

const char *const MAKER[] = {
    "*   Corvane DV waveform service",
    "*   D-STAR digital voice for Corvane SDR",
    "*   Made by the Corvane developers",
};

const int BOX_WIDTH = 76;
const int EDGE_ASTERISKS = 74;
const int GLYPH_ROWS = 5;
const int ART_INDENT = 10; // columns between the left border and the first letter

// Each letter of WAVEFORM as five rows of five columns.
// clang-format off
const char *const GLYPHS[][GLYPH_ROWS] = {
    {"*   *", "*   *", "* * *", "** **", "*   *"}, // W
    {" *** ", "*   *", "*****", "*   *", "*   *"}, // A
    {"*   *", "*   *", "*   *", " * * ", "  *  "}, // V
    {"*****", "*    ", "**** ", "*    ", "*****"}, // E
    {"*****", "*    ", "**** ", "*    ", "*    "}, // F
    {" *** ", "*   *", "*   *", "*   *", " *** "}, // O
    {"**** ", "*   *", "**** ", "*  * ", "*   *"}, // R
    {"*   *", "** **", "* * *", "*   *", "*   *"}, // M
};
// clang-format on

// One art row: '*', the indent, the letters two columns apart, spaces, '*'.
void artRow(int row, char out[BOX_WIDTH + 1]) {
    memset(out, ' ', BOX_WIDTH);
    out[0] = '*';
    out[BOX_WIDTH - 1] = '*';
    out[BOX_WIDTH] = '\0';
    int column = 1 + ART_INDENT;
    for (const auto &glyph : GLYPHS) {
        memcpy(out + column, glyph[row], 5);
        column += 5 + 2;
    }
}

void printLines(const char *const *lines, size_t count, const char *end) {
    for (size_t i = 0; i < count; ++i)
        logPrintf("%s%s", lines[i], end);
}

} // namespace

void console_printBanner() {
    logPrintf(ANSI_GREEN "*\n" ANSI_RESET);
    printLines(NOTICE, sizeof NOTICE / sizeof NOTICE[0], "\n");
    printLines(CONTACT, sizeof CONTACT / sizeof CONTACT[0], "\n");

    char edge[EDGE_ASTERISKS + 1];
    memset(edge, '*', EDGE_ASTERISKS);
    edge[EDGE_ASTERISKS] = '\0';
    logPrintf(ANSI_GREEN "%s\r\n", edge);
    logPrintf("*%74s\r\n", "");
    for (int row = 0; row < GLYPH_ROWS; ++row) {
        char line[BOX_WIDTH + 1];
        artRow(row, line);
        logPrintf("%s\r\n", line);
    }
    logPrintf("*\r\n");
    printLines(MAKER, sizeof MAKER / sizeof MAKER[0], "\r\n");
    logPrintf("%s\r\n", edge);

    logPrintf(ANSI_GREEN "Build Date & Time: " ANSI_RESET "%s %s\r\n", __DATE__, __TIME__);
    // The service keeps no local address value: 0 reads as 0.0.0.0, lowest byte first.
    uint32_t address = 0;
    logPrintf(ANSI_GREEN "IP Address       : " ANSI_RESET "%u.%u.%u.%u\r\n", address & 0xFFu,
              (address >> 8) & 0xFFu, (address >> 16) & 0xFFu, (address >> 24) & 0xFFu);
    logPrintf(ANSI_GREEN "Type <help> for options\r\n\r\n" ANSI_RESET);
}
