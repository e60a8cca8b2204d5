// Text for a user who started the updater by hand: the usage and the reason a command line was
// refused. Standard output and standard error on POSIX; on Windows (a program without a console
// of its own) the standard handles when they were given, else the console of the parent process
// when there is one, else nowhere. Single thread; nothing fails visibly.
#pragma once

#include <string>

namespace CorvaneSDR::updater {

// Writes `text` (UTF-8, line ends included) to the console, to its error stream when `error`.
void writeConsole(const std::string &text, bool error);

} // namespace CorvaneSDR::updater
