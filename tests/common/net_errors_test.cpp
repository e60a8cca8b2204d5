// Failure kinds to the errno numbers printed for them, identical on every platform.
#include "waveform/common/net_errors.h"

#include <gtest/gtest.h>

namespace {

TEST(NetFailureErrno, FixedNumbersForEveryKind) {
    struct Case {
        NetFailure kind;
        int errnoValue;
        const char *why;
    };
    // The numbers are literals rather than errno macros, whose values depend on the platform:
    // EWOULDBLOCK is 11 on Linux, but would block must give 140 here. The value 15 cast to
    // NetFailure checks that an unknown kind falls back to 5, the same number as
    // NET_FAILURE_OTHER.
    const Case cases[] = {
        {NET_FAILURE_INTERRUPTED, 4, "interrupted"},
        {NET_FAILURE_INVALID_ARGUMENT, 22, "invalid argument"},
        {NET_FAILURE_WOULD_BLOCK, 140, "would block"},
        {NET_FAILURE_IN_PROGRESS, 112, "in progress"},
        {NET_FAILURE_ADDRESS_IN_USE, 100, "address in use"},
        {NET_FAILURE_CONNECTION_RESET, 108, "connection reset"},
        {NET_FAILURE_TIMED_OUT, 138, "timed out"},
        {NET_FAILURE_CONNECTION_REFUSED, 107, "connection refused"},
        {NET_FAILURE_OTHER, 5, "anything else"},
        {static_cast<NetFailure>(15), 5, "a value without an enumerator"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(netFailure_errno(c.kind), c.errnoValue) << c.why;
}

} // namespace
