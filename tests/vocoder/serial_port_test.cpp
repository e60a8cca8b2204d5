// Serial port layer without a device: the COM-name rule, the configured device list from the
// environment, status numbers and texts for missing ports, missing devices and bad arguments.
#include "waveform/vocoder/serial_port.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/platform/process.h"

namespace {

// Exercises the serial layer where no working serial device is needed: path resolving, the device
// list, failing opens, and calls made with a null port. Most tests walk a table of cases and print
// the case's reason when a check fails. The error text is shared state behind serial_lastError, so
// it is read straight after the call that should have set it. Tests that depend on the configured
// device set the two environment variables through a scoped guard, so one case does not pass its
// settings on to the next.
TEST(SerialResolvePath, ComNamesGetTheDeviceNamespace) {
    struct Case {
        std::string path;
        SerialStatus expectedStatus;
        std::string expected;
        const char *why;
    };
    const std::string long251(251, 'x');
    // The longest result that fits has 255 characters: the 4-character prefix, "COM" and 248
    // digits. With 249 digits the result would be 256 and is refused, although the name as given
    // has only 252. A path that gets no prefix meets the same limit at its own length.
    const Case cases[] = {
        {"COM3", 0, "\\\\.\\COM3", "a plain COM port"},
        {"com7", 0, "\\\\.\\com7", "any case, kept as written"},
        {"cOm12", 0, "\\\\.\\cOm12", "two digits"},
        {"COM", 0, "COM", "no digits: not a COM name"},
        {"COM7a", 0, "COM7a", "trailing letter: not a COM name"},
        {"COM 7", 0, "COM 7", "space: not a COM name"},
        {"XCOM7", 0, "XCOM7", "prefix before COM"},
        {"\\\\.\\COM12", 0, "\\\\.\\COM12", "already in the device namespace"},
        {"/dev/ttyUSB0", 0, "/dev/ttyUSB0", "a POSIX device"},
        {"COM" + std::string(248, '1'), 0, "\\\\.\\COM" + std::string(248, '1'),
         "255 characters after the prefix still fit"},
        {"COM" + std::string(249, '1'), SERIAL_STATUS_UNSUPPORTED, "",
         "path length + 4 = 256 does not fit"},
        {std::string(256, 'x'), SERIAL_STATUS_UNSUPPORTED, "", "other path of 256 characters"},
        {"", SERIAL_STATUS_NOT_FOUND, "", "empty"},
    };
    for (const Case &c : cases) {
        // Starts with a text that no case expects, so a call that reports success without writing
        // a result fails the comparison.
        char resolved[SERIAL_PATH_SIZE] = "unchanged";
        SerialStatus status = serial_resolvePath(c.path.c_str(), resolved, sizeof(resolved));
        EXPECT_EQ(c.expectedStatus, status) << c.why;
        if (status == SERIAL_STATUS_OK) {
            EXPECT_EQ(c.expected, resolved) << c.why;
        } else if (status == SERIAL_STATUS_UNSUPPORTED) {
            EXPECT_STREQ("ThumbDV serial path is too long", serial_lastError()) << c.why;
        }
    }
    // The output buffer is null here as well, so the missing path has to be noticed before
    // anything is written.
    EXPECT_EQ(SERIAL_STATUS_NOT_FOUND, serial_resolvePath(nullptr, nullptr, 0));
}

// Sets both serial variables for one scope and removes them after.
class SerialEnvironment {
  public:
    // A null argument unsets the variable, while an empty string is passed on as a value, which
    // lets the cases tell the two apart. Both variables are handled even when only one matters, so
    // a value from the surrounding environment cannot leak in.
    SerialEnvironment(const char *primary, const char *fallback) {
        set("CORVANE_DV_THUMBDV_SERIAL", primary);
        set("THUMBDV_SERIAL", fallback);
    }
    // Earlier values are not put back. Two guards must not overlap either, because the one
    // destroyed first clears the variables for both.
    ~SerialEnvironment() {
        plat_envUnset("CORVANE_DV_THUMBDV_SERIAL");
        plat_envUnset("THUMBDV_SERIAL");
    }

  private:
    static void set(const char *name, const char *value) {
        if (value != nullptr) {
            plat_envSet(name, value);
        } else {
            plat_envUnset(name);
        }
    }
};

TEST(SerialEnumerate, ListsTheConfiguredDevice) {
    // One character more than the longest path that fits. It is declared outside the table because
    // a case keeps only a pointer into it.
    const std::string tooLong(256, 'c');
    struct Case {
        const char *primary;
        const char *fallback;
        SerialStatus expectedStatus;
        uint32_t expectedCount;
        const char *expectedPath;
        const char *why;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 0, nullptr, "neither variable set: no devices"},
        {"COM5", "COM6", 0, 1, "COM5", "the service's own variable wins"},
        {nullptr, "/dev/ttyUSB1", 0, 1, "/dev/ttyUSB1", "the fallback variable"},
        {"", "COM6", 0, 1, "COM6", "an empty variable counts as unset"},
        {"", "", 0, 0, nullptr, "both empty"},
        {tooLong.c_str(), nullptr, SERIAL_STATUS_UNSUPPORTED, 0, nullptr,
         "a path that does not fit is refused, not cut short"},
    };
    for (const Case &c : cases) {
        SerialEnvironment environment(c.primary, c.fallback);
        uint32_t count = 99;
        // A null array with room for 0 entries asks for the number of devices only. The count
        // starts at 99, which no case expects, so it must be written even when the call is
        // refused.
        EXPECT_EQ(c.expectedStatus, serial_enumerate(&count, nullptr, 0)) << c.why;
        EXPECT_EQ(c.expectedCount, count) << c.why;
        SerialDeviceInfo devices[2];
        count = 99;
        EXPECT_EQ(c.expectedStatus, serial_enumerate(&count, devices, 2)) << c.why;
        EXPECT_EQ(c.expectedCount, count) << c.why;
        // Where a device is listed, serial_configuredPath has to name the same one, so that
        // enumerating and opening by default agree.
        if (c.expectedPath != nullptr) {
            EXPECT_STREQ(c.expectedPath, devices[0].path) << c.why;
            EXPECT_STREQ("ThumbDV serial port", devices[0].description) << c.why;
            char path[SERIAL_PATH_SIZE];
            EXPECT_TRUE(serial_configuredPath(path, sizeof(path))) << c.why;
            EXPECT_STREQ(c.expectedPath, path) << c.why;
        }
    }
}

TEST(SerialEnumerate, RefusesMissingCountOrNoRoom) {
    SerialEnvironment environment("COM5", nullptr);
    SerialDeviceInfo devices[1];
    EXPECT_EQ(SERIAL_STATUS_UNSUPPORTED, serial_enumerate(nullptr, devices, 1));
    uint32_t count = 0;
    // Unlike the count-only query with a null array, an array that is given but has no room is
    // refused when there is a device to list.
    EXPECT_EQ(SERIAL_STATUS_UNSUPPORTED, serial_enumerate(&count, devices, 0));
}

TEST(SerialOpen, MissingPathOrDeviceIsStatusTwo) {
    {
        // The inner block ends this guard before the next one is made further down; otherwise its
        // destructor would remove the variable set there.
        SerialEnvironment environment(nullptr, nullptr);
        SerialPort *port = nullptr;
        EXPECT_EQ(SERIAL_STATUS_NOT_FOUND, serial_open(nullptr, &port));
        EXPECT_STREQ("No ThumbDV serial path was supplied", serial_lastError());
        EXPECT_EQ(SERIAL_STATUS_NOT_FOUND, serial_open("", &port));
        EXPECT_EQ(nullptr, port);
    }
#ifdef _WIN32
    const char *missing = "COM199";
    // Stops after the error number, because the rest is Windows' own message text, which depends
    // on the system language.
    const std::string expectedStart = "CreateFile failed (Windows error 2: ";
#else
    const char *missing = "/dev/corvane-no-such-tty";
    const std::string expectedStart = "open failed (errno 2: No such file or directory)";
#endif
    SerialPort *port = nullptr;
    EXPECT_EQ(SERIAL_STATUS_NOT_FOUND, serial_open(missing, &port));
    EXPECT_EQ(nullptr, port);
    std::string text = serial_lastError();
    EXPECT_EQ(expectedStart, text.substr(0, expectedStart.size())) << text;
    // Windows message texts normally end with a line break. The closing bracket as last character
    // and the search for a newline show that it was removed before the text was put in brackets.
    EXPECT_EQ(')', text.back()) << text;
    EXPECT_EQ(std::string::npos, text.find('\n')) << "line ends are trimmed: " << text;

    // The configured device is used when no path is given.
    SerialEnvironment environment(nullptr, missing);
    EXPECT_EQ(SERIAL_STATUS_NOT_FOUND, serial_open(nullptr, &port));
    EXPECT_EQ(expectedStart, std::string(serial_lastError()).substr(0, expectedStart.size()));
}

TEST(SerialOpen, SystemErrorsMapToStatusNumbers) {
    const std::string folder = CORVANE_TEST_TMPDIR;
    const std::string file = folder + "/plain-file";
    std::FILE *created = std::fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, created);
    // Must be closed before the cases run: on Windows an open stream would make the first
    // exclusive open of this file fail.
    std::fclose(created);
    struct Case {
        std::string path;
        bool holdFirst; // open it once first and keep it open
        SerialStatus expected;
        const char *expectedCall;
        const char *why;
    };
#ifdef _WIN32
    // Errors 2 and 3 both count as not found, 5 and 32 both as denied. The last case uses the
    // plain file in place of a port, so it relies on serial_open accepting such a file on Windows.
    const Case cases[] = {
        {.path = "COM198",
         .holdFirst = false,
         .expected = SERIAL_STATUS_NOT_FOUND,
         .expectedCall = "CreateFile failed (Windows error 2: ",
         .why = "missing COM port (error 2)"},
        {.path = folder + "/no/such/folder/port",
         .holdFirst = false,
         .expected = SERIAL_STATUS_NOT_FOUND,
         .expectedCall = "CreateFile failed (Windows error 3: ",
         .why = "missing folder (error 3)"},
        {.path = folder,
         .holdFirst = false,
         .expected = SERIAL_STATUS_DENIED,
         .expectedCall = "CreateFile failed (Windows error 5: ",
         .why = "a folder cannot be opened as a port (error 5)"},
        {.path = file,
         .holdFirst = true,
         .expected = SERIAL_STATUS_DENIED,
         .expectedCall = "CreateFile failed (Windows error 32: ",
         .why = "already open without sharing (error 32)"},
    };
#else
    // The first three cases fail in open itself. The plain file gets through open and is stopped
    // by the later TIOCEXCL request, so that failure must also leave the caller without a port.
    const Case cases[] = {
        {.path = folder + "/missing",
         .holdFirst = false,
         .expected = SERIAL_STATUS_NOT_FOUND,
         .expectedCall = "open failed (errno 2: No such file or directory)",
         .why = "ENOENT"},
        {.path = file + "/below-a-file",
         .holdFirst = false,
         .expected = SERIAL_STATUS_NOT_FOUND,
         .expectedCall = "open failed (errno 20: ",
         .why = "ENOTDIR"},
        {.path = folder,
         .holdFirst = false,
         .expected = SERIAL_STATUS_SYSTEM_ERROR,
         .expectedCall = "open failed (errno 21: ",
         .why = "a folder: other error"},
        {.path = file,
         .holdFirst = false,
         .expected = SERIAL_STATUS_SYSTEM_ERROR,
         .expectedCall = "ioctl(TIOCEXCL) failed (errno 25: ",
         .why = "a plain file is no tty"},
    };
#endif
    for (const Case &c : cases) {
        SerialPort *first = nullptr;
        if (c.holdFirst) {
            // Stops the test on failure, because without a first holder the second open would
            // prove nothing.
            ASSERT_EQ(SERIAL_STATUS_OK, serial_open(c.path.c_str(), &first)) << serial_lastError();
        }
        SerialPort *port = nullptr;
        EXPECT_EQ(c.expected, serial_open(c.path.c_str(), &port)) << c.why;
        EXPECT_EQ(nullptr, port) << c.why;
        // Copied before the first port is closed, so the check does not depend on what
        // serial_close does to the error text.
        const std::string text = serial_lastError();
        EXPECT_EQ(c.expectedCall, text.substr(0, std::strlen(c.expectedCall))) << c.why;
        if (first != nullptr) {
            EXPECT_EQ(SERIAL_STATUS_OK, serial_close(first)) << c.why;
        }
        // Reached only if an open succeeded against expectation; closing it keeps the file from
        // staying held during the next case.
        if (port != nullptr) {
            serial_close(port);
        }
    }
}

TEST(SerialPortCalls, WithoutAPortAreStatusOne) {
    uint8_t buffer[4] = {};
    // The counts start at 7 so that a call which returns early without clearing them is noticed.
    // Read and write must both report 0 bytes when there is no port, and the count is set back to
    // 7 between the two.
    size_t count = 7;
    uint32_t queued = 7;
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_close(nullptr));
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_setBaudRate(nullptr, 460800));
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_setFraming(nullptr, 8, SERIAL_PARITY_NONE, 1));
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_setTimeouts(nullptr, 0, 0));
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_setFlowControl(nullptr, SERIAL_FLOW_RTS_CTS));
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_setLatency(nullptr, 5));
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_read(nullptr, buffer, 4, &count));
    EXPECT_EQ(0u, count);
    count = 7;
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_write(nullptr, buffer, 4, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(SERIAL_STATUS_NO_PORT, serial_queueStatus(nullptr, &queued, nullptr, nullptr));
}

} // namespace
