// errno values printed for socket and wait failures.
#include "waveform/common/net_errors.h"

namespace {

struct FailureErrno {
    NetFailure kind;
    int errnoValue;
};

// Fixed numbers, identical on every platform, so the client sees the same text everywhere.
const FailureErrno kFailureTable[] = {
    {NET_FAILURE_INTERRUPTED, 4},         {NET_FAILURE_INVALID_ARGUMENT, 22},
    {NET_FAILURE_WOULD_BLOCK, 140},       {NET_FAILURE_IN_PROGRESS, 112},
    {NET_FAILURE_ADDRESS_IN_USE, 100},    {NET_FAILURE_CONNECTION_RESET, 108},
    {NET_FAILURE_TIMED_OUT, 138},         {NET_FAILURE_CONNECTION_REFUSED, 107},
};

} // namespace

int netFailure_errno(NetFailure kind) {
    for (const FailureErrno &entry : kFailureTable)
        if (entry.kind == kind)
            return entry.errnoValue;
    return 5;
}
