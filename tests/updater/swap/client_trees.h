// Trees of the stand-in client for the whole runs of the updater program: a version's files with
// the real client executable, read back without the client's own bookkeeping files.
#pragma once

#include "tests/updater/swap/trees.h"

#include <filesystem>
#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

// Every regular file under `folder` except the client's "last-run.txt" and "started.txt".
Tree versionFiles(const std::filesystem::path &folder);

// The files of a client version ("1.0" or "2.0") whose self-test behaves as `mode` says.
Tree clientTree(const std::string &version, const std::string &mode);

// Writes `tree` into `folder` with a copy of the stand-in client as "CorvaneSDR.exe".
void writeClientTree(const std::filesystem::path &folder, const Tree &tree);

// `tree` with the stand-in client's bytes as "CorvaneSDR.exe".
Tree withClient(Tree tree);

// A fresh install of version 1.0 (passing its self-test) under Apps/<installName>, version 2.0 with
// self-test `newMode` staged under "Download/Radio 2.0", and an empty state folder <stateName>, all
// in a fresh test folder `name`.
struct ClientInstall {
    std::filesystem::path install, staged, stateDir;
};
ClientInstall prepareClientInstall(const std::string &name, const std::string &newMode,
                                   const std::string &installName = "Radio",
                                   const std::string &stateName = "State");

// The lines of the state folder's "updater.log".
std::vector<std::string> logLines(const std::filesystem::path &stateDir);

} // namespace CorvaneSDR::updater::test
