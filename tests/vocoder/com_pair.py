#!/usr/bin/env python3
"""Runs a command with a null-modem pair of COM ports for Wine.

Usage: com_pair.py COMMAND [ARGS...]

Makes two pseudo-terminals, links their device sides as comN and comN+1 in
$WINEPREFIX/dosdevices (the first free pair from com40 on), relays bytes between them, and runs
the command with CORVANE_TEST_SERIAL_DEVICE=COMN and CORVANE_TEST_SERIAL_PEER=COMN+1. Removes
the links afterwards and exits with the command's exit code.
"""
import os
import pty
import select
import subprocess
import sys
import tty

HERE = os.path.dirname(os.path.abspath(__file__))


def dosdevices():
    prefix = os.environ.get("WINEPREFIX") or os.path.join(HERE, "..", "..", "build", "windows",
                                                          "wineprefix")
    path = os.path.join(prefix, "dosdevices")
    os.makedirs(path, exist_ok=True)
    return path


def link_pair(folder, targets):
    """Links the first free comN, comN+1 to the targets; returns N and the links."""
    for n in range(40, 250):
        links = [os.path.join(folder, "com%d" % (n + i)) for i in range(2)]
        made = []
        try:
            for link, target in zip(links, targets):
                os.symlink(target, link)
                made.append(link)
            return n, made
        except FileExistsError:
            for link in made:
                os.unlink(link)
    raise RuntimeError("no free pair of COM names in " + folder)


def relay(masters, proc):
    """Copies bytes from each master to the other until the command ends."""
    other = {masters[0]: masters[1], masters[1]: masters[0]}
    while proc.poll() is None:
        ready, _, _ = select.select(masters, [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            view = memoryview(data)
            while view:
                view = view[os.write(other[fd], view):]


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    masters, slaves = [], []
    for _ in range(2):
        master, slave = pty.openpty()
        # Raw from the start; the slaves stay open here so the masters never see a hang-up.
        tty.setraw(slave)
        masters.append(master)
        slaves.append(slave)
    n, links = link_pair(dosdevices(), [os.ttyname(s) for s in slaves])
    env = dict(os.environ)
    env["CORVANE_TEST_SERIAL_DEVICE"] = "COM%d" % n
    env["CORVANE_TEST_SERIAL_PEER"] = "COM%d" % (n + 1)
    try:
        proc = subprocess.Popen(sys.argv[1:], env=env)
        try:
            relay(masters, proc)
        finally:
            if proc.poll() is None:
                proc.kill()
            code = proc.wait()
    finally:
        for link in links:
            os.unlink(link)
    return code


if __name__ == "__main__":
    sys.exit(main())
