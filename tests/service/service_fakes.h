// Stand-ins for what startService and the run loop call in other modules: each call is recorded as
// one text; the listener's answer and whether the console thread starts can be chosen; the exit
// path and tc_stop throw instead of ending the process.
#pragma once

#include <string>
#include <vector>

struct ServiceFakes {
    std::vector<std::string> calls;
    bool listenerStarts = true; // what hal_listenerInit answers
    bool consoleStarts = true;  // whether console_start starts (and releases the ready semaphore)
};

extern ServiceFakes g_service;

// Thrown by the stand-in service_exit and tc_stop (code 1 for tc_stop).
struct ServiceEnded {
    int code;
    bool throughStop;
};
