// plat_threadRaisePriority: what it reports is what the system then says about the thread, it
// changes only the calling thread, and a thread that got nothing says "none".
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/os_priority.h"
#include "waveform/platform/thread.h"

namespace {

// Carries one thread's findings back to the test, which reads them only after plat_threadJoin, so
// no lock is needed. readInThread fills in after and leaves the rest at their defaults.
struct Result {
    bool raised = false;
    std::string granted;
    std::string before;
    std::string after;
};

void raiseInThread(void *argument) {
    Result *r = static_cast<Result *>(argument);
    // Starts with text that matches no expected report, so a call that leaves the buffer alone
    // fails the comparison with "none".
    char granted[64] = "untouched";
    r->before = osPriority_current();
    r->raised = plat_threadRaisePriority(granted, sizeof granted);
    r->granted = granted;
    r->after = osPriority_current();
}

void readInThread(void *argument) {
    static_cast<Result *>(argument)->after = osPriority_current();
}

TEST(ThreadPriority, ReportMatchesTheSystem) {
    Result r;
    PlatThread *thread = plat_threadStart(raiseInThread, &r);
    ASSERT_NE(thread, nullptr);
    plat_threadJoin(&thread);
    // The system may refuse the raise; the test accepts that as long as the thread's priority
    // reads the same before and after.
    if (!r.raised) {
        EXPECT_EQ(r.granted, "none");
        EXPECT_EQ(r.after, r.before) << "nothing granted, nothing changed";
        return;
    }
    EXPECT_NE(r.after, r.before) << "granted " << r.granted;
#if defined(_WIN32)
    if (r.granted.find("time_critical") != std::string::npos)
        EXPECT_EQ(r.after, "time_critical");
    else
        EXPECT_EQ(r.granted, "mmcss:Pro Audio");
#else
    EXPECT_EQ(r.granted, r.after) << "the report says what the system then shows";
#endif
}

TEST(ThreadPriority, OtherThreadsKeepTheirs) {
    Result plain;
    PlatThread *first = plat_threadStart(readInThread, &plain);
    ASSERT_NE(first, nullptr);
    plat_threadJoin(&first);
    Result raised;
    // Joined before the third thread starts, so the later reading follows a finished raise while
    // the baseline precedes it. Whether the raise was granted is not checked here.
    PlatThread *second = plat_threadStart(raiseInThread, &raised);
    ASSERT_NE(second, nullptr);
    plat_threadJoin(&second);
    Result later;
    PlatThread *third = plat_threadStart(readInThread, &later);
    ASSERT_NE(third, nullptr);
    plat_threadJoin(&third);
    EXPECT_EQ(later.after, plain.after) << "a new thread does not inherit another's priority";
}

} // namespace
