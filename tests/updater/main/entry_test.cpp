// The entry with the swap procedures replaced by fakes: exit codes, what is logged, which
// Platform each mode builds, the emergency handling and the fatal message.
#include "updater/main/entry.h"

#include "updater/platform/processes.h"
#include "updater/platform/repair_arming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::wstring>;

// Empties the folder and makes it again, parents included. For nested folders the outer one must
// come first: asking for "install-job" after "install-job/Radio" would delete the inner one.
fs::path freshFolder(const std::string &name) {
    const fs::path folder = fs::path(CORVANE_TEST_TMPDIR) / name;
    // Log and result files from an earlier run must go, since the tests compare whole files and
    // check that some are absent.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A missing file reads as an empty string. Where the difference matters, the tests ask fs::exists
// as well.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the old contents. The stream is a temporary that closes at the end of the statement, so
// the next line can already read the file.
void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Waits for a file that a started client writes in its own time, possibly after runUpdater has
// returned. It looks every 20 ms for up to 30 s and returns early on success, so the long limit
// costs time just when the test fails.
bool appears(const fs::path &path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

// Swap procedures that record their calls and do what the test says.
struct FakeSwap {
    // Raised before the replaceable function runs, so a call that throws is counted too.
    int swaps = 0;
    int recoveries = 0;
    int plans = 0;
    int repairs = 0;
    // The job as the latest swap or repair received it, copied so that it can be checked after
    // runUpdater has returned.
    UpdateJob seen;
    std::vector<bool> operations; // which Platform operations were set, in the record's order
    // The defaults describe a quiet run: the swap succeeds, recovery succeeds, there is no repair
    // plan, and a repair would succeed. A test replaces just the step it is about.
    std::function<Outcome(const UpdateJob &, Platform &)> swap = [](const UpdateJob &, Platform &) {
        return Outcome::Updated;
    };
    std::function<bool()> recover = [] { return true; };
    std::function<bool(UpdateJob &)> plan = [](UpdateJob &) { return false; };
    std::function<bool(const UpdateJob &, Platform &)> repair = [](const UpdateJob &, Platform &) {
        return true;
    };

    void record(const UpdateJob &job, const Platform &p) {
        seen = job;
        // Stores whether each operation is set, not what it does. The expected vectors in the
        // tests list the flags by position, so a new or moved entry here means changing them too.
        operations = {bool(p.waitForOldClient),
                      bool(p.launch),
                      bool(p.hasExited),
                      bool(p.terminate),
                      bool(p.sleepFor),
                      bool(p.now),
                      bool(p.log),
                      bool(p.renameOverride),
                      bool(p.writeFileAtomic),
                      bool(p.armRepair),
                      bool(p.disarmRepair),
                      bool(p.fileIdentity)};
    }

    // The lambdas hold a pointer to this object, so it must outlive the runUpdater call. They look
    // up swap, recover, plan and repair when called, so a test may replace those even after this
    // returns.
    SwapProcedures procedures() {
        SwapProcedures p;
        p.runSwap = [this](const UpdateJob &job, Platform &platform) {
            ++swaps;
            record(job, platform);
            return swap(job, platform);
        };
        // Only counts and answers: the job is not recorded, and the recovery report is left as the
        // caller passed it.
        p.recoverFromJournal = [this](const UpdateJob &, Platform &, RecoveryReport *) {
            ++recoveries;
            return recover();
        };
        p.readRepairPlan = [this](UpdateJob &job) {
            // The job is passed on by reference, so a test's plan can fill in the install folder
            // and version that the repair then receives.
            ++plans;
            return plan(job);
        };
        p.runRepair = [this](const UpdateJob &job, Platform &platform) {
            ++repairs;
            record(job, platform);
            return repair(job, platform);
        };
        return p;
    }
};

// Records the messages instead of showing them.
struct Messages {
    // The number of texts is what most tests check: one when the user must be told, none
    // otherwise.
    std::vector<std::string> texts;
    MessageShower shower() {
        // Holds a pointer to this object, which must live as long as the shower is used. The
        // caption is checked here, so the tests need not repeat it.
        return [this](const std::string &caption, const std::string &text) {
            EXPECT_EQ(caption, "CorvaneSDR update");
            texts.push_back(text);
        };
    }
};

// Absolute paths on this system (the entry makes relative ones absolute).
#ifdef _WIN32
const wchar_t *const kInstallPath = L"C:\\Apps\\Radio";
const wchar_t *const kStagedPath = L"C:\\Staged";
#else
const wchar_t *const kInstallPath = L"/Apps/Radio";
const wchar_t *const kStagedPath = L"/Staged";
#endif

// A complete, accepted install command without --restart. Tests derive their variants from it. The
// install and staged folders need not exist, since the fake swap does not touch them.
Words installWords(const fs::path &state) {
    return {L"--protocol", L"1",        L"--wait-pid", L"0",           L"--install",
            kInstallPath,  L"--staged", kStagedPath,   L"--state-dir", state.wstring(),
            L"--version",  L"2.4.1"};
}

// Records what the entry writes to the console.
struct Console {
    // One entry per write, in order, so a comparison with the whole vector also catches extra
    // lines and text sent to the wrong stream.
    std::vector<std::pair<std::string, bool>> writes; // text, to the error stream
    ConsoleWriter writer() {
        return [this](const std::string &text, bool error) { writes.emplace_back(text, error); };
    }
};

// Removes the first word equal to the name and the word after it. The words come by value, so the
// caller's list stays whole. A name in the last place is not found, as it has no value to remove.
Words without(Words words, const std::wstring &name) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == name) {
            words.erase(words.begin() + std::ptrdiff_t(i), words.begin() + std::ptrdiff_t(i) + 2);
            break;
        }
    }
    return words;
}

// Appends without removing an earlier use of the option, so overriding relies on the entry taking
// the last value: adding "--protocol 2" to the base must be refused although "--protocol 1" is
// still there.
Words with(Words words, const std::wstring &name, const std::wstring &value) {
    words.push_back(name);
    words.push_back(value);
    return words;
}

TEST(Entry, UsageErrorsExitWith2BeforeAnythingIsLogged) {
    const fs::path state = freshFolder("usage");
    const Words base = installWords(state);
    const std::string missing = " is missing (see --help)\n";
    // The second version case holds U+012F. Cut to 8 bits that is 0x2F, a slash, so "2.4", U+012F,
    // "1" would become "2.4/1". The check must therefore look at the text after the cut or refuse
    // such characters before it.
    const std::string badVersion = "CorvaneSDRUpdater: --version must not hold path separators, "
                                   "\"..\", \":\" or control characters\n";
    struct Case {
        Words words;
        std::string console; // the one line for a user at a console
        const char *why;
    } cases[] = {
        {without(base, L"--protocol"), "CorvaneSDRUpdater: --protocol 1 is required (see --help)\n",
         "no protocol"},
        {with(base, L"--protocol", L"2"),
         "CorvaneSDRUpdater: --protocol 1 is required (see --help)\n", "protocol 2"},
        {with(base, L"--protocol", L"01"),
         "CorvaneSDRUpdater: --protocol 1 is required (see --help)\n",
         "protocol must be exactly 1"},
        {without(base, L"--wait-pid"), "CorvaneSDRUpdater: --wait-pid" + missing, "no --wait-pid"},
        {without(base, L"--install"), "CorvaneSDRUpdater: --install" + missing, "no --install"},
        {without(base, L"--staged"), "CorvaneSDRUpdater: --staged" + missing, "no --staged"},
        {without(base, L"--version"), "CorvaneSDRUpdater: --version" + missing, "no --version"},
        {with(without(base, L"--install"), L"--install", L""),
         "CorvaneSDRUpdater: --install" + missing, "empty --install"},
        {[&] {
             // Puts --install back as the very last word. It must count as missing, and the parser
             // must not read beyond the end of the list.
             Words w = without(base, L"--install");
             w.push_back(L"--install");
             return w;
         }(),
         "CorvaneSDRUpdater: --install" + missing, "--install as the last word has no value"},
        {[&] {
             // An option takes the next word as its value even if that looks like an option. So
             // --install gets "--staged", the path is left over, and the error names --staged.
             Words w = without(without(base, L"--install"), L"--staged");
             for (const wchar_t *word : {L"--install", L"--staged", L"C:\\Staged"}) {
                 w.push_back(word);
             }
             return w;
         }(),
         "CorvaneSDRUpdater: --staged" + missing,
         "--install takes --staged as its value, then --staged is missing"},
        {with(base, L"--version", L"..\\..\\Startup\\x"), badVersion, "version with path elements"},
        {with(base, L"--version", L"2.4\u012f1"), badVersion,
         "version that becomes a slash when cut to 8 bits"},
        {with(base, L"--wait-pid", L"abc"),
         "CorvaneSDRUpdater: --wait-pid must be a decimal process id\n",
         "a process id without digits is a bad command line, not \"no process\""},
        {with(base, L"--wait-pid", L"12ab"),
         "CorvaneSDRUpdater: --wait-pid must be a decimal process id\n",
         "a process id with trailing letters"},
    };
    for (const Case &c : cases) {
        FakeSwap fake;
        Messages messages;
        Console console;
        EXPECT_EQ(runUpdater(c.words, fake.procedures(), messages.shower(), console.writer()),
                  exitUsage)
            << c.why;
        // The plan reader counts as well, so a bad command line cannot slip into repair mode.
        EXPECT_EQ(fake.swaps + fake.plans, 0) << c.why;
        EXPECT_TRUE(messages.texts.empty()) << c.why;
        // The state folder is given and usable in these cases, so a missing log shows that the
        // entry did not open one, not that it could not.
        EXPECT_FALSE(fs::exists(state / "updater.log")) << c.why << ": nothing logged";
        // Exactly one write, to the error stream: usage errors go to the console and not to the
        // message window.
        const std::vector<std::pair<std::string, bool>> expected = {{c.console, true}};
        EXPECT_EQ(console.writes, expected) << c.why;
    }
    // Both temporaries live until the whole call has ended, so the lambdas that point into them
    // stay valid while runUpdater uses them.
    EXPECT_EQ(runUpdater({L"--repair", L"--state-dir", state.wstring()}, FakeSwap().procedures(),
                         Messages().shower()),
              exitUsage)
        << "repair mode needs the protocol too";
    EXPECT_FALSE(fs::exists(state / "updater.log"));
}

TEST(Entry, InstallModeExitCodeFollowsTheOutcome) {
    struct Case {
        // Six outcomes share two exit codes: 0 for Updated and 1 for the others. The message is
        // reserved for Broken, where the user has to act.
        Outcome outcome;
        int exitCode;
        bool message;
    } cases[] = {
        {Outcome::Updated, 0, false},         {Outcome::RolledBack, 1, false},
        {Outcome::OldStillRunning, 1, false}, {Outcome::NotPossible, 1, false},
        {Outcome::SwapUndone, 1, false},      {Outcome::Broken, 1, true},
    };
    for (const Case &c : cases) {
        const std::string name(outcomeName(c.outcome));
        const fs::path state = freshFolder("outcome/" + name);
        FakeSwap fake;
        fake.swap = [&c](const UpdateJob &, Platform &platform) {
            // Logs through the Platform that the entry built, which shows that the swap's lines
            // land in the same file, after the entry's own first line.
            platform.log("swap ran");
            return c.outcome;
        };
        Messages messages;
        EXPECT_EQ(runUpdater(installWords(state), fake.procedures(), messages.shower()), c.exitCode)
            << name;
        EXPECT_EQ(messages.texts.size(), c.message ? 1u : 0u) << name;
        // The whole file is compared, so this also fixes that the entry adds no line of its own
        // once the swap has returned normally.
        EXPECT_EQ(readFile(state / "updater.log"),
                  "CorvaneSDRUpdater: installing 2.4.1\nswap ran\n")
            << name;
    }
}

TEST(Entry, InstallModeBuildsTheJobAndThePlatform) {
    const fs::path state = freshFolder("install-job");
    // Lies inside the folder made on the line before, so the two calls must keep this order.
    const fs::path install = freshFolder("install-job/Radio");
    fs::copy_file(CORVANE_TEST_CLIENT, install / "CorvaneSDR.exe");
    // With --hang the client does not end by itself, so the first wait below is sure to run out.
    const Process hanging = launchProcess(install / "CorvaneSDR.exe", {"--hang"}, install);
    ASSERT_TRUE(hanging.handle);
    // The real process id and version are added after those from installWords and must win over
    // them.
    Words words =
        with(with(installWords(state), L"--wait-pid", std::to_wstring(processIdOf(hanging))),
             L"--version", L"2.4\u0132");
    words.push_back(L"--restart");

    FakeSwap fake;
    bool waitedInVain = false;
    bool waitedAfterEnd = false;
    // Runs inside runUpdater with the real Platform. The process is alive for the first wait,
    // ended through the Platform, and gone for the second.
    fake.swap = [&](const UpdateJob &, Platform &platform) {
        waitedInVain = !platform.waitForOldClient(100);
        platform.terminate(hanging);
        // With a limit of 0 there is no time left to wait, so terminate must not return before the
        // process counts as ended.
        waitedAfterEnd = platform.waitForOldClient(0);
        return Outcome::Updated;
    };
    EXPECT_EQ(runUpdater(words, fake.procedures(), Messages().shower()), exitSucceeded);
    ASSERT_EQ(fake.swaps, 1);
    EXPECT_TRUE(waitedInVain) << "the wait follows --wait-pid while that process runs";
    EXPECT_TRUE(waitedAfterEnd);
    EXPECT_EQ(fake.seen.install, fs::path(kInstallPath));
    EXPECT_EQ(fake.seen.staged, fs::path(kStagedPath));
    EXPECT_EQ(fake.seen.stateDir, state);
    // U+0132 cut to 8 bits is 0x32, the digit 2, so "2.4" and that character become "2.42". The
    // log below shows the same text.
    EXPECT_EQ(fake.seen.version, "2.42") << "cut to 8 bits before use";
    EXPECT_TRUE(fake.seen.restart);
    // In the order that record uses, the one false is the eighth, renameOverride.
    const std::vector<bool> installOperations = {true, true,  true, true, true, true,
                                                 true, false, true, true, true, true};
    EXPECT_EQ(fake.operations, installOperations)
        << "waitForOldClient, launch, hasExited and terminate added, renameOverride empty";
    const std::string process =
        "the old client (process " + std::to_string(processIdOf(hanging)) + ")";
    // Fixes both pairs of lines, a wait that ran out and one that ended, with the limit that was
    // passed in and the real process id.
    EXPECT_EQ(readFile(state / "updater.log"), "CorvaneSDRUpdater: installing 2.42\n"
                                               "waiting up to 100 ms for " +
                                                   process + " to end\n" + process +
                                                   " is still running after 100 ms\n"
                                                   "waiting up to 0 ms for " +
                                                   process + " to end\n" + process + " has ended\n")
        << "the log names the process waited for and the limit";
}

// One case of a swap that threw: what was on disk, what recovery says, what must follow.
struct EmergencyCase {
    // A journal means that the swap had begun to move folders. Without one, recovery that succeeds
    // is reported as NotPossible instead of SwapUndone.
    bool journal;
    bool result;      // a result file from an earlier update is there at the start
    // Kept apart from the earlier result because a result file alone proves nothing: it must come
    // from this run before the swap may count as finished.
    bool resultByRun; // the swap wrote its own result before it threw
    int recovery;     // 1 succeeds, 0 fails, -1 throws
    // Whether the install holds the client program. Recovery that claims success over a folder
    // without it must still end as Broken.
    bool client;
    const char *outcome; // name in the result file, "" when it must stay as it was
    const char *logTail;
    // Whether the repair plan must be gone afterwards. It stays when the install is still broken,
    // so that a later repair can find it, and also when the finished swap's result stands.
    bool disarmed;
    bool restarted;
    bool message;
    const char *why;
};

TEST(Entry, EmergencyHandlingAfterTheSwapThrew) {
    // The table walks the decisions in turn. No journal and a result from this run: leave things
    // alone. Otherwise recover; success with a client present gives SwapUndone or NotPossible,
    // disarms and restarts. Failure or a missing client gives Broken and a message. If recovery
    // throws, no result is written, but the message is still shown.
    const EmergencyCase cases[] = {
        {false, true, true, 1, true, "", "the swap had already finished; its result stands\n",
         false, false, false,
         "no journal but this run's result: the finished swap's result stands"},
        {false, true, false, 1, true, "NotPossible", "outcome: NotPossible 2.4.1\n", true, true,
         false, "no journal and only an earlier update's result: recovered and disarmed"},
        {false, false, true, 1, true, "", "the swap had already finished; its result stands\n",
         false, false, false, "the first result file, written by this run"},
        {true, false, false, 1, true, "SwapUndone", "outcome: SwapUndone 2.4.1\n", true, true,
         false, "journal recovered, install present"},
        {false, false, false, 1, true, "NotPossible", "outcome: NotPossible 2.4.1\n", true, true,
         false, "nothing to recover, install present"},
        {true, false, false, 0, true, "Broken", "outcome: Broken 2.4.1\n", false, false, true,
         "recovery failed"},
        {true, false, false, 1, false, "Broken", "outcome: Broken 2.4.1\n", false, false, true,
         "recovered, but no client in the install"},
        {true, false, false, -1, true, "", "the repair stopped on an error too: still broken\n",
         false, false, true, "recovery threw as well"},
    };
    for (const EmergencyCase &c : cases) {
        // The same folder serves each case and is deleted at the start of the next, which is why a
        // restarted client must have ended by then.
        const fs::path root = freshFolder("emergency");
        const fs::path state = root / "state";
        const fs::path install = root / "Radio";
        fs::create_directories(state);
        fs::create_directories(install);
        if (c.client) {
            fs::copy_file(CORVANE_TEST_CLIENT, install / "CorvaneSDR.exe");
        }
        if (c.journal) {
            writeFile(state / "swap-journal.txt", "swap-2 2.4.1");
        }
        // The earlier result names 2.4.0 and this run's names 2.4.1, so the checks below can tell
        // which of them survived.
        writeFile(state / "swap-result.txt", c.result ? "Updated 2.4.0\n" : "");
        if (!c.result) {
            fs::remove(state / "swap-result.txt");
        }
        // A marker whose existence alone is checked later. Recovery is a fake here, so its removal
        // must be the entry's doing.
        writeFile(state / "repair-plan.txt", "armed\n");

        FakeSwap fake;
        fake.swap = [&c, &state](const UpdateJob &, Platform &) -> Outcome {
            if (c.resultByRun) {
                writeFile(state / "swap-result.txt", "Updated 2.4.1\n");
            }
            // Thrown after the optional result is written, which gives the case where the swap was
            // done and failed on something later.
            throw std::runtime_error("disk full");
        };
        fake.recover = [&c]() -> bool {
            if (c.recovery < 0) {
                throw std::runtime_error("still broken");
            }
            return c.recovery == 1;
        };
        Messages messages;
        Words words = with(installWords(state), L"--install", install.wstring());
        words.push_back(L"--restart");
        // The exit code is failure in each case, even where the swap's own result says Updated.
        EXPECT_EQ(runUpdater(words, fake.procedures(), messages.shower()), exitFailed) << c.why;

        EXPECT_EQ(readFile(state / "updater.log"),
                  std::string("CorvaneSDRUpdater: installing 2.4.1\n"
                              "the swap stopped on an error: disk full\n") +
                      c.logTail)
            << c.why;
        const std::string result = std::string(c.outcome) + (*c.outcome ? " 2.4.1\n" : "");
        if (*c.outcome) {
            EXPECT_EQ(readFile(state / "swap-result.txt"), result) << c.why;
        } else {
            // What the result file must still hold when the entry writes none: this run's text,
            // the earlier text, or nothing because there is no file.
            const char *untouched = c.resultByRun ? "Updated 2.4.1\n"
                                    : c.result    ? "Updated 2.4.0\n"
                                                  : "";
            EXPECT_EQ(readFile(state / "swap-result.txt"), untouched)
                << c.why << ": result untouched";
        }
        EXPECT_EQ(fs::exists(state / "repair-plan.txt"), !c.disarmed) << c.why;
        EXPECT_EQ(messages.texts.size(), c.message ? 1u : 0u) << c.why;
        if (c.restarted) {
            EXPECT_TRUE(appears(install / "started.txt")) << c.why << ": client restarted";
        } else {
            // Absence cannot be waited for, so a client started by mistake gets half a second to
            // write its file before the check.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_FALSE(fs::exists(install / "started.txt")) << c.why << ": no restart";
        }
        // Leave no child holding the folder that the next case removes.
        if (c.restarted) {
            appears(install / "last-run.txt");
            // Writing started.txt is the last thing the client does before it returns, so a short
            // pause is enough for it to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    unregisterRepairCommand();
}

// The swap threw with a journal on disk and the module's own recovery settled it: the result says
// what recovery left in the install, never SwapUndone unless the old version is back.
TEST(Entry, EmergencyHandlingReportsWhatTheRecoveryLeftInTheInstall) {
    struct Case {
        const char *journal;
        // Together these say where a swap was cut off: which of the install, ".previous" and
        // ".new" folders exist when recovery begins.
        bool install, previous, fresh; // old in the install, old as the previous tree, new tree
        const char *installed;         // version in the install afterwards
        const char *outcome;
        const char *why;
    } cases[] = {
        {"swap-1 2.4.1", false, true, true, "old", "SwapUndone",
         "the install was renamed away: the old version comes back"},
        {"swap-1 2.4.1", false, false, true, "new", "Untested",
         "the new tree was the only whole version left: it is kept, never self-tested"},
        {"swa", true, true, false, "new", "Untested",
         "a torn journal that names no step, the new version maybe in the install"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path root = freshFolder("emergency-recovered");
        const fs::path state = root / "state";
        const fs::path install = root / "Radio";
        fs::create_directories(state);
        // The same program goes into each folder, so version.txt is what tells the trees apart
        // afterwards.
        const auto writeVersion = [](const fs::path &folder, const char *version) {
            fs::create_directories(folder);
            fs::copy_file(CORVANE_TEST_CLIENT, folder / "CorvaneSDR.exe");
            writeFile(folder / "version.txt", version);
        };
        if (c.install) {
            // An install next to a previous tree but without a new one means the new version was
            // already moved in, so it is marked "new". That is the torn-journal case.
            writeVersion(install, c.previous && !c.fresh ? "new" : "old");
        }
        if (c.previous) {
            writeVersion(root / "Radio.previous", "old");
        }
        if (c.fresh) {
            writeVersion(root / "Radio.new", "new");
        }
        writeFile(state / "swap-journal.txt", c.journal);
        // Uses the module's real procedures and replaces just the swap, so recovery here works on
        // the real folders and journal, unlike in the test above.
        SwapProcedures procedures = swapProcedures();
        procedures.runSwap = [](const UpdateJob &, Platform &) -> Outcome {
            throw std::runtime_error("disk full");
        };
        Messages messages;
        const Words words = with(installWords(state), L"--install", install.wstring());
        EXPECT_EQ(runUpdater(words, procedures, messages.shower()), exitFailed);

        // In the first case "Radio.previous" is moved back and gives "old". In the second there is
        // no previous tree, so "Radio.new" becomes the install and gives "new".
        EXPECT_EQ(readFile(install / "version.txt"), c.installed);
        EXPECT_EQ(readFile(state / "swap-result.txt"), std::string(c.outcome) + " 2.4.1\n");
        const std::string log = readFile(state / "updater.log");
        // Looks at the end of the log only, since recovery may write lines of its own before the
        // outcome.
        EXPECT_TRUE(log.ends_with(std::string("outcome: ") + c.outcome + " 2.4.1\n")) << log;
        // The journal must be gone once the state is settled, or a later run would take the swap
        // for unfinished.
        EXPECT_FALSE(fs::exists(state / "swap-journal.txt"));
        EXPECT_TRUE(messages.texts.empty()) << "a whole version is in the install";
    }
    unregisterRepairCommand();
}

TEST(Entry, HelpPrintsTheUsageAndChangesNothing) {
    const fs::path state = freshFolder("help");
    struct Case {
        Words words;
        const char *why;
    } cases[] = {
        {{L"--help"}, "alone, without the protocol"},
        {with(installWords(state), L"--restart", L"--help"), "among a whole install command"},
        {{L"--protocol", L"1", L"--repair", L"--help"}, "with the repair flag"},
    };
    // Help wins over a missing protocol, a complete install command and the repair flag alike. It
    // goes to the normal output and counts as success, unlike the usage errors.
    for (const Case &c : cases) {
        FakeSwap fake;
        Console console;
        EXPECT_EQ(runUpdater(c.words, fake.procedures(), Messages().shower(), console.writer()),
                  exitSucceeded)
            << c.why;
        const std::vector<std::pair<std::string, bool>> expected = {{usageText, false}};
        EXPECT_EQ(console.writes, expected) << c.why;
        EXPECT_EQ(fake.swaps + fake.plans, 0) << c.why;
        EXPECT_FALSE(fs::exists(state / "updater.log")) << c.why;
    }
    EXPECT_TRUE(std::string(usageText).starts_with("Usage: CorvaneSDRUpdater --protocol 1 "));
}

TEST(Entry, RepairFlagRunsTheRepairAndIgnoresInstallOptions) {
    const fs::path state = freshFolder("repair");
    Words words = installWords(state);
    words.push_back(L"--restart");
    // Comes last, after a full set of install options, so the test shows that the flag decides the
    // mode and not the options around it.
    words.push_back(L"--repair");
    FakeSwap fake;
    // Stands in for a plan read from the state folder. The install and version differ from or
    // replace those on the command line, so their source can be told.
    fake.plan = [](UpdateJob &job) {
        job.install = "D:/Planned/Radio";
        job.version = "2.4.1";
        return true;
    };
    Messages messages;
    EXPECT_EQ(runUpdater(words, fake.procedures(), messages.shower()), exitSucceeded);
    EXPECT_EQ(fake.swaps, 0);
    ASSERT_EQ(fake.repairs, 1);
    EXPECT_EQ(fake.seen.install, fs::path("D:/Planned/Radio")) << "from the plan";
    EXPECT_EQ(fake.seen.stateDir, state) << "from --state-dir";
    EXPECT_TRUE(fake.seen.staged.empty()) << "install options ignored";
    EXPECT_FALSE(fake.seen.restart) << "never restarts in repair mode";
    // In record's order the three falses after the first entry are launch, hasExited and
    // terminate. Waiting for the old client stays set, as a repair must not move folders under a
    // running client.
    const std::vector<bool> repairOperations = {true, false, false, false, true, true,
                                                true, false, true,  true,  true, true};
    EXPECT_EQ(fake.operations, repairOperations) << "repair mode starts no process";
    EXPECT_EQ(readFile(state / "updater.log"),
              "CorvaneSDRUpdater: repairing the install after an interrupted update to 2.4.1\n");
    EXPECT_TRUE(messages.texts.empty());
}

TEST(Entry, RepairWithoutAPlanEndsQuietly) {
    const fs::path state = freshFolder("repair-no-plan");
    // The fake reports no plan whatever the file holds. The file is there to show that the entry
    // itself neither deletes nor rewrites it.
    writeFile(state / "repair-plan.txt", "only one line\n");
    FakeSwap fake;
    Messages messages;
    EXPECT_EQ(runUpdater({L"--protocol", L"1", L"--repair", L"--state-dir", state.wstring()},
                         fake.procedures(), messages.shower()),
              exitSucceeded);
    // The plan is asked for once, and its refusal ends the run with success: having nothing to
    // repair is not an error.
    EXPECT_EQ(fake.plans, 1);
    EXPECT_EQ(fake.repairs, 0);
    EXPECT_EQ(readFile(state / "updater.log"),
              "CorvaneSDRUpdater: no repair plan; nothing to repair\n");
    EXPECT_EQ(readFile(state / "repair-plan.txt"), "only one line\n") << "the plan is not touched";
    EXPECT_TRUE(messages.texts.empty());
}

TEST(Entry, RepairStateFolderDefaultsToTheProgramsFolder) {
    FakeSwap fake;
    fs::path seenStateDir;
    fake.plan = [&seenStateDir](UpdateJob &job) {
        // Captured in the plan step because it is the first to receive the job; returning false
        // then ends the run before a repair.
        seenStateDir = job.stateDir;
        return false;
    };
    EXPECT_EQ(
        runUpdater({L"--protocol", L"1", L"--repair"}, fake.procedures(), Messages().shower()),
        exitSucceeded);
    EXPECT_EQ(seenStateDir, ownExecutablePath().parent_path());
    // This log lands beside the test program and not in the scratch folder, so freshFolder would
    // not clear it.
    fs::remove(seenStateDir / "updater.log");
}

TEST(Entry, FailedOrThrowingRepairShowsTheMessageAndStaysArmed) {
    struct Case {
        // Both ways of failing must give the same exit code and one message; they differ in the
        // log and in the check of the plan file.
        bool throws;
        const char *logTail;
        const char *why;
    } cases[] = {
        {false, "", "the repair reports failure"},
        {true, "the repair stopped on an error: no memory\n", "the repair throws"},
    };
    for (const Case &c : cases) {
        const fs::path state = freshFolder("repair-fails");
        FakeSwap fake;
        fake.plan = [](UpdateJob &job) {
            job.install = "D:/Planned/Radio";
            job.version = "2.4.1";
            return true;
        };
        fake.repair = [&c](const UpdateJob &, Platform &) -> bool {
            if (c.throws) {
                throw std::runtime_error("no memory");
            }
            return false;
        };
        Messages messages;
        EXPECT_EQ(runUpdater({L"--protocol", L"1", L"--repair", L"--state-dir", state.wstring()},
                             fake.procedures(), messages.shower()),
                  exitFailed)
            << c.why;
        EXPECT_EQ(messages.texts.size(), 1u) << c.why;
        EXPECT_EQ(readFile(state / "updater.log"),
                  std::string("CorvaneSDRUpdater: repairing the install after an interrupted "
                              "update to 2.4.1\n") +
                      c.logTail)
            << c.why;
        if (c.throws) {
            // The test wrote no plan file, so its two lines, install folder and version, must come
            // from the job that the fake plan filled in.
            EXPECT_EQ(readFile(state / "repair-plan.txt"), "D:/Planned/Radio\n2.4.1\n")
                << "re-armed directly after the exception";
        }
    }
    // The entry builds the real Platform even around fake procedures, so arming can reach beyond
    // the scratch folder and is undone here.
    unregisterRepairCommand();
}

TEST(Entry, FatalMessageNamesTheFoldersAndTheLog) {
    UpdateJob job;
    // A bare relative name shows that the text uses the job's paths as they are and forms the
    // other two by adding ".previous" and ".new".
    job.install = "Radio";
    job.stateDir = "state dir";
    job.version = "2.4.1";
    // Joined with the path operator so that the expected separator is the system's own, and turned
    // into UTF-8 below to match the message.
    const fs::path log = fs::path("state dir") / "updater.log";
    const std::u8string logText = log.u8string();
    EXPECT_EQ(fatalMessageText(job),
              "CorvaneSDR could not finish updating and could not restore the previous version.\n\n"
              "Install folder: Radio\nPrevious version: Radio.previous\nNew version: Radio.new\n\n"
              "Rename the previous version's folder back to the install folder's name, or "
              "reinstall CorvaneSDR. Details: " +
                  std::string(logText.begin(), logText.end()));
}

} // namespace
} // namespace CorvaneSDR::updater
