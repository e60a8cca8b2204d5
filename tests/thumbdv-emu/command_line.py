#!/usr/bin/env python3
"""What a user sees when starting thumbdv-emu and with-emu by hand with a mistake, and that --link
never replaces or removes a path that is not the emulator's own link.

Usage: command_line.py EMULATOR WITH_EMU SCRATCH_DIR
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import time

EMULATOR, WITH_EMU, SCRATCH = sys.argv[1:4]
START_TIMEOUT_S = 10  # generous: the machine is shared
MAX = "4294967295"


def scratch(name):
    return os.path.join(SCRATCH, name)


def lines(data):
    return data.decode("utf-8", "replace").splitlines()


def run_refused(args):
    """Runs the emulator expecting it to end at once; returns (exit code, stderr lines)."""
    try:
        proc = subprocess.run([EMULATOR] + args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    except subprocess.TimeoutExpired:
        return -1, ["(still running after 30 s: it started instead of refusing)"]
    return proc.returncode, lines(proc.stderr)


class Running:
    """An emulator that should start: waits for its "thumbdv-emu: <pty>" line."""

    def __init__(self, args):
        self.proc = subprocess.Popen([EMULATOR, "--exit-with-parent"] + args,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.pty = None
        buffered = b""
        deadline = time.monotonic() + START_TIMEOUT_S
        while self.pty is None and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                buffered += chunk
                for line in lines(buffered):
                    if line.startswith("thumbdv-emu: /dev/"):
                        self.pty = line[len("thumbdv-emu: "):]

    def stop(self):
        """SIGTERM; returns (exit code, stderr lines)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        return self.proc.returncode, lines(err)


def fresh(name):
    path = scratch(name)
    if os.path.islink(path) or os.path.isfile(path):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)
    return path


def describe(path):
    """What is at the path: ("link", target), ("file", content), ("dir", None) or None."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isfile(path):
        with open(path, "rb") as f:
            return ("file", f.read())
    if os.path.isdir(path):
        return ("dir", None)
    return None


def check_bad_options(report):
    # (arguments, first line of standard error, why)
    cases = [
        (["--drop-every", "x"], 'thumbdv-emu: --drop-every needs a whole number, not "x"',
         "not a number"),
        (["--delay-ms", "-5"], 'thumbdv-emu: --delay-ms needs a whole number, not "-5"',
         "negative"),
        (["--delay-ms", "4294967296"],
         "thumbdv-emu: --delay-ms 4294967296 is out of range (0..." + MAX + ")",
         "one past the largest"),
        (["--hangup-after", "99999999999999999999999"],
         "thumbdv-emu: --hangup-after 99999999999999999999999 is out of range (0..." + MAX + ")",
         "beyond 64 bits"),
        (["--delay-ms"], "thumbdv-emu: --delay-ms needs a value", "missing value"),
        (["--link", ""], "thumbdv-emu: --link needs a non-empty value", "empty link path"),
        (["--frobnicate"], "thumbdv-emu: unknown option --frobnicate", "unknown option"),
    ]
    for args, line, why in cases:
        code, err = run_refused(args)
        first = err[0] if err else "(nothing)"
        if code != 2 or first != line:
            report(why, "exit code %d, first line\n    %s\n  not 2 and\n    %s" % (code, first, line))
    proc = subprocess.run([EMULATOR, "--help"], stdout=subprocess.PIPE, timeout=30)
    out = lines(proc.stdout)
    for option in ("--hangup-pause-ms", "--exit-with-parent", "--link"):
        if proc.returncode != 0 or not any(l.startswith("  " + option + " ") for l in out):
            report("--help lists " + option, "exit code %d:\n    %s"
                   % (proc.returncode, "\n    ".join(out)))


def check_link_refusals(report):
    master, slave = pty.openpty()
    live_pty = os.ttyname(slave)
    try:
        # (name, how to make what is there, why)
        cases = [
            ("a-file", lambda p: open(p, "wb").write(b"precious data\n"), "a regular file"),
            ("a-folder", os.mkdir, "a directory"),
            ("a-link", lambda p: os.symlink("/dev/null", p), "somebody's link"),
            ("a-live-pty-link", lambda p: os.symlink(live_pty, p),
             "a link to a pty that is in use"),
            ("a-dangling-link", lambda p: os.symlink(scratch("nothing-here"), p),
             "a dangling link that is not to a pty"),
        ]
        for name, make, why in cases:
            path = fresh(name)
            make(path)
            before = describe(path)
            code, err = run_refused(["--link", path])
            first = err[0] if err else "(nothing)"
            if code != 2 or "refusing to replace it" not in first or path not in first:
                report("--link over " + why, "exit code %d, first line %s" % (code, first))
            if describe(path) != before:
                report("--link over " + why, "the path changed: %s -> %s"
                       % (before, describe(path)))
        expected = ("thumbdv-emu: --link %s already exists and is not a link made by thumbdv-emu; "
                    "refusing to replace it (remove it or choose another path)" % scratch("a-file"))
        code, err = run_refused(["--link", scratch("a-file")])
        if err[:1] != [expected]:
            report("the refusal says what to do", "first line %s" % err[:1])
    finally:
        os.close(slave)
        os.close(master)


def check_link_lifecycle(report):
    # A stale link left by a killed emulator (to a pty that is gone) is taken over.
    path = fresh("stale-link")
    os.symlink("/dev/pts/999999", path)
    emu = Running(["--link", path])
    target = describe(path)
    code, err = emu.stop()
    if emu.pty is None or target != ("link", emu.pty):
        report("a stale link is reused", "pty %s, link %s, stderr %s" % (emu.pty, target, err))
    if err[:1] != ["thumbdv-emu: replaced the stale link %s to /dev/pts/999999" % path]:
        report("reusing a stale link says so", "stderr %s" % err)
    if code != 0 or describe(path) is not None:
        report("the emulator's own link goes at exit", "exit code %d, left %s"
               % (code, describe(path)))

    # Something put in place of the emulator's link while it runs survives the exit.
    path = fresh("replaced-link")
    emu = Running(["--link", path])
    if emu.pty is None:
        report("the emulator starts with --link", "no pty line")
    os.unlink(path)
    with open(path, "wb") as f:
        f.write(b"not the emulator's\n")
    code, err = emu.stop()
    if code != 0 or describe(path) != ("file", b"not the emulator's\n"):
        report("a file that replaced the link is kept at exit", "exit code %d, path now %s, %s"
               % (code, describe(path), err))


def check_with_emu(report):
    """with-emu finds the emulator in the native or the release tree, or says which to build."""
    real = os.path.abspath(EMULATOR)
    # (build trees present, tree expected to be used (None: none), why)
    cases = [
        ([], None, "no build tree"),
        (["release"], "release", "only the release build"),
        (["native"], "native", "only the native build"),
        (["native", "release"], "native", "both: the native build, as the tests use"),
    ]
    env = dict(os.environ)
    env.pop("CORVANE_THUMBDV_EMU", None)
    for trees, expected, why in cases:
        repo = fresh("repo")
        os.makedirs(os.path.join(repo, "tools", "thumbdv-emu"))
        script = os.path.join(repo, "tools", "thumbdv-emu", "with-emu")
        shutil.copy(WITH_EMU, script)
        for tree in trees:
            folder = os.path.join(repo, "build", tree, "tools", "thumbdv-emu")
            os.makedirs(folder)
            os.symlink(real, os.path.join(folder, "thumbdv-emu"))
        try:
            proc = subprocess.run(["sh", script, "--", "sh", "-c", 'test -c "$CORVANE_TEST_PTY"'],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env, timeout=60)
        except subprocess.TimeoutExpired:
            report("with-emu: " + why, "still running after 60 s")
            continue
        # The emulator's own line about its priority may come first; with-emu's line is checked.
        said = [l for l in lines(proc.stderr) if not l.startswith("thumbdv-emu: priority granted=")]
        first = (said or ["(nothing)"])[0]
        if expected is None:
            want = ("with-emu: no emulator in %s/build/native or %s/build/release; build one with "
                    "'make native' or 'make release'" % (repo, repo))
            if proc.returncode != 125 or first != want:
                report("with-emu: " + why, "exit code %d, first line\n    %s\n  not 125 and\n    %s"
                       % (proc.returncode, first, want))
            continue
        used = os.path.join(repo, "build", expected, "tools", "thumbdv-emu", "thumbdv-emu")
        if proc.returncode != 0 or not first.startswith("with-emu: %s: /dev/pts/" % used):
            report("with-emu: " + why, "exit code %d (the command checks the pty), first line %s"
                   % (proc.returncode, first))
    # An emulator named with --emu that is not there.
    proc = subprocess.run(["sh", WITH_EMU, "--emu", scratch("no-emulator"), "--", "true"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=60)
    first = (lines(proc.stderr) or ["(nothing)"])[0]
    if proc.returncode != 125 or not first.startswith(
            "with-emu: no emulator at %s; build it" % scratch("no-emulator")):
        report("with-emu --emu with a missing path", "exit code %d, %s" % (proc.returncode, first))


def main():
    os.makedirs(SCRATCH, exist_ok=True)
    failures = []

    def report(why, problem):
        failures.append(why)
        print("FAIL: %s:\n  %s" % (why, problem))

    check_bad_options(report)
    check_link_refusals(report)
    check_link_lifecycle(report)
    check_with_emu(report)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("thumbdv-emu command line: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
