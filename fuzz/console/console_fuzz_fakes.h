// The console fuzzer's stand-ins (see the .cpp).
#pragma once

// Thrown by the stand-in service_exit.
struct FuzzExit {
    int code;
};

extern unsigned g_fuzzCalls;
