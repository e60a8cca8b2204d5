// Test helper (native build only): a program run as a child process, its standard output read
// line by line through a pipe (and its standard error collected, when asked). The tool helpers
// EmuProcess (emu_process.h) and radio-sim's SimProcess are built on it.
//
//   ChildProcess child;
//   ASSERT_TRUE(child.launch({"/path/to/tool", "--option"}, {})) << child.error();
//   std::string line;
//   ASSERT_TRUE(child.waitForLine("tool: ready", &line, 5000)) << child.error();
//   EXPECT_EQ(child.stop(), 0);                       // SIGTERM, then waits; the destructor too
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ChildOptions {
    bool collectErrors = false; // standard error through a pipe too (errors()); else inherited
    bool dieWithParent = false; // the child gets SIGTERM when the thread that started it ends
    bool inputPipe = false;     // standard input from a pipe (writeInput); else inherited
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // Stops a child still running, then starts argv[0] with these arguments. False (error()
    // says why) when no pipe or process could be made.
    bool launch(const std::vector<std::string> &argv, ChildOptions options);
    bool running() const { return pid_ > 0; }
    // Next standard output line without its line feed, within timeoutMs. Lines already read stay
    // available after the child has ended. False on time-out or end of output (error() says).
    bool readLine(int timeoutMs, std::string *line);
    // Reads lines until one starts with prefix (the ones before it are dropped); *line gets it
    // unless line is nullptr. False as readLine.
    bool waitForLine(const std::string &prefix, std::string *line, int timeoutMs);
    // Waits for the exit (SIGKILL after timeoutMs); the exit code, or -1 when the child died
    // from a signal, was killed or was not running.
    int wait(int timeoutMs);
    // SIGTERM, then wait(timeoutMs).
    int stop(int timeoutMs = 5000);
    // Writes text to the child's standard input (launched with inputPipe). False when it cannot.
    bool writeInput(const std::string &text);
    // Closes the child's standard input: it reads the end of the input.
    void closeInput();
    // Everything the child wrote to standard error so far (after wait: all of it).
    const std::string &errors();
    const std::string &error() const { return error_; }

  private:
    void drainErrors();

    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int stdin_ = -1;
    std::string pending_; // output read but not yet split into lines
    std::string errors_;
    std::string error_;
};
