#!/usr/bin/env python3
"""The service command lines of the Windows package's readme, run as written with the native
service: each must get past the configuration checks and end as the readme says.

Usage: readme_commands.py README SERVICE

Every readme line that is a corvane-dv-waveform.exe command (the program, then an option) is run with the native SERVICE
for the program, /dev/null for the COM port (no dongle there) and, for the radio, a loopback
address nobody listens on (so the connection is refused at once). A command line the readme
would have a user type must not stop at a configuration error.
"""
import random
import re
import socket
import subprocess
import sys

README, SERVICE = sys.argv[1:3]
CONFIG_ERRORS = ("Unsupported digital-voice mode registration", "Missing ", "unknown option",
                 "missing value for")


def closed_loopback():
    """A random 127.x.y.z whose port 4992 can be bound (so nobody listens there), seeded."""
    rng = random.Random(4992)
    for _ in range(50):
        address = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 255),
                                    rng.randrange(1, 255))
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind((address, 4992))
            return address
        except OSError:
            continue
        finally:
            probe.close()
    sys.exit("readme_commands: no free loopback address")


def readme_commands():
    text = open(README, encoding="utf-8").read().replace("\r", "")
    # A command is the program followed by an option (the file list names it with a text).
    return [line.split() for line in text.splitlines()
            if re.match(r"\s*corvane-dv-waveform\.exe --", line)]


def main():
    address = closed_loopback()
    print("readme_commands: the radio's address is %s (nothing listens at port 4992)" % address)
    commands = readme_commands()
    if len(commands) < 2:
        print("FAIL: fewer than two service command lines in %s" % README)
        return 1
    failures = 0
    for words in commands:
        args = [SERVICE]
        for word in words[1:]:
            if re.fullmatch(r"COM\d+", word):
                word = "/dev/null"
            elif re.fullmatch(r"\d+\.\d+\.\d+\.\d+", word):
                word = address
            args.append(word)
        proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        out = proc.stdout.decode("utf-8", "replace")
        problems = ["stopped at the configuration: %r" % line for line in out.splitlines()
                    if line.startswith(CONFIG_ERRORS)]
        # The readme's probe exits 3 without a dongle; the service ends with 2 when the radio
        # refuses the connection.
        want = 3 if "--probe-serial" in words else 2
        if proc.returncode != want:
            problems.append("exit code %d, not %d" % (proc.returncode, want))
        if "--probe-serial" not in words and "Connecting directly to radio %s" % address not in out:
            problems.append("never tried the radio")
        if problems:
            failures += 1
            print("FAIL: %s\n  %s\n  output:\n    %s" % (" ".join(words), "\n  ".join(problems),
                                                      "\n    ".join(out.splitlines()[:10])))
    print("readme_commands: %d of %d command lines failed" % (failures, len(commands)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
