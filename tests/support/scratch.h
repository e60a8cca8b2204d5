// Test helper (both builds): a scratch folder of this test run's own, inside the test's folder
// of the build tree (CORVANE_TEST_TMPDIR), so two runs of one test at once never share a file.
//
//   const std::string dir = testScratch_folder();
//   ASSERT_FALSE(dir.empty()) << testScratch_error();
//   FILE *f = fopen((dir + "/output.txt").c_str(), "wb");
//
// The folder is "run-<pid>-<random>", made on the first call and printed; later calls return
// it. A child process that re-runs the test (a death test in the "threadsafe" style) gets the
// same folder through the environment variable CORVANE_TEST_SCRATCH. Folders of earlier runs stay
// for inspection until the build tree is cleaned. Not safe to call first from two threads at once.
#pragma once

#include <string>

// The folder under `base`, without a trailing separator; "" when it could not be made
// (testScratch_error() then holds the system's text). The first call's base counts.
const std::string &testScratch_folderIn(const char *base);
const std::string &testScratch_error();
#ifdef CORVANE_TEST_TMPDIR
// The folder under this test's own folder of the build tree.
inline const std::string &testScratch_folder() {
    return testScratch_folderIn(CORVANE_TEST_TMPDIR);
}
#endif
