// dispatchCommand and the command table with its housekeeping handlers (banner, help, cls, date,
// time, exit); the slice command lives in command_slice.cpp.
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/process.h"
#include "waveform/service/command.h"
#include "waveform/service/console_banner.h"

namespace {

ServiceResult banner(int, int, char **) {
    console_printBanner();
    return RESULT_OK;
}

// Each entry's command part is padded to 14 characters.
const char *const HELP_ENTRIES[] = {
    "b             Display banner",   "banner        Display the WaveForm banner",
    "cls           Clear screen",     "date          Display the Date",
    "exit          Exit the process", "quit          Exit the process",
    "time          Display the Time", "help|?        View this menu",
};

// The slice command's forms, after the entries above, one line each.
const char *const SLICE_FORMS[] = {
    "slice <n> set destination_rptr=R2 departure_rptr=R1 companion_call=UR own_call1=MY",
    "              own_call2=SFX message=TEXT [owner=N]  station to transmit (all six fields)",
    "slice <n> status                                    report the transmit station",
    "slice <n> tx_select <t>|none 0|1 [owner=N]          control slice n; t transmits (1: D-STAR)",
};

ServiceResult help(int output, int, char **) {
    logPrintf("==========================================================\n\r");
    for (const char *entry : HELP_ENTRIES) {
        command_write(output, entry);
        logPrintf("  %s\n\r", entry);
    }
    for (const char *form : SLICE_FORMS)
        logPrintf("%s\n\r", form);
    return RESULT_OK;
}

ServiceResult clearScreen(int output, int, char **) {
    command_write(output, "\x1b[H\x1b[2J");
    return RESULT_OK;
}

ServiceResult date(int, int, char **) {
    PlatLocalTime now;
    plat_localTime(&now);
    logPrintf("%d-%d-%d \n", now.year, now.month, now.day);
    return RESULT_OK;
}

ServiceResult timeOfDay(int, int, char **) {
    PlatLocalTime now;
    plat_localTime(&now);
    logPrintf("%02d:%02d:%02dZ \n", now.hour, now.minute, now.second);
    return RESULT_OK;
}

// Ends the process with code 0 at once, also when the command came from the radio.
ServiceResult exitProcess(int output, int, char **) {
    command_write(output, "\n" ANSI_GREEN "73 de WaveForm !!!" ANSI_RESET "\n");
    service_exit(0);
}

ServiceResult noMatch(int, int, char **) {
    logPrintf("I have no idea what you are talking about !!!\n");
    return RESULT_UNSUPPORTED;
}

// Searched in this order; the first exact, case-sensitive match wins.
const ConsoleCommand COMMANDS[] = {
    {"b", banner},         {"banner", banner}, {"cls", clearScreen},  {"date", date},
    {"exit", exitProcess}, {"help", help},     {"quit", exitProcess}, {"slice", command_slice},
    {"time", timeOfDay},   {"?", help},
};

} // namespace

void command_write(int, const char *text) {
    log_rawWrite(text, strlen(text));
}

ServiceResult dispatchCommand(char *text) {
    logPrintf("CMD Received = '%s'\n", text ? text : "");
    char *words[COMMAND_MAX_WORDS];
    int count = tokenizeCommand(text, words, COMMAND_MAX_WORDS);
    if (count == 0)
        return RESULT_OK;
    for (const ConsoleCommand &command : COMMANDS) {
        if (strcmp(words[0], command.word) == 0)
            return command.handler(COMMAND_OUTPUT, count, words);
    }
    return noMatch(COMMAND_OUTPUT, count, words);
}
