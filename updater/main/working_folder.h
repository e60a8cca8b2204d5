// The process's working folder for the length of one run: moved to the state folder, so that no
// folder the swap renames is held open as the working folder, and put back when the run ends (a
// test that calls the entry keeps its own). Single thread; a failed move is reported, not thrown.
#pragma once

#include <filesystem>
#include <system_error>

namespace CorvaneSDR::updater {

class WorkingFolder {
  public:
    // Moves the working folder to `folder`; `error` tells whether that failed.
    WorkingFolder(const std::filesystem::path &folder, std::error_code &error);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

  private:
    std::filesystem::path previous_; // empty when it was not moved
};

} // namespace CorvaneSDR::updater
