#!/usr/bin/env python3
"""How fast the service gets its dongle back after a stall: runs the whole-process case
dongle_stall (tests/e2e/e2e.py: a 16 s over against radio-sim, thumbdv-emu stalling for 3 s after
300 packets while it holds part of a request) a few times and reports, per run, the time from the
emulator's "stall over" to the service's next "CORVANE_DV_DEVICE state=connected", and the null
voice frames of the over beyond the 3 s of the stall.

    dongle_stall.py --build native|windows [--runs 3] [--addr 127.0.0.236] [--work DIR]

The windows build runs under Wine (WINEPREFIX defaults to the build's prefix, and a Wine session
should be running: scripts/wine-session start). It reports figures; it never passes or fails on
them.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def run_once(build, addr, work):
    wine = build == "windows"
    service = os.path.join(ROOT, "build", build, "waveform", "service",
                           "corvane-dv-waveform" + (".exe" if wine else ""))
    cmd = [os.path.join(ROOT, "tools", "thumbdv-emu", "with-emu"),
           "--emu", os.path.join(ROOT, "build", "native", "tools", "thumbdv-emu", "thumbdv-emu")]
    if wine:
        cmd.append("--com")
    cmd += ["--stall-after", "300", "--stall-ms", "3000", "--",
            sys.executable, os.path.join(ROOT, "tests", "e2e", "e2e.py"), "dongle_stall",
            "--service", service, "--tools", os.path.join(ROOT, "build", "native", "tools"),
            "--addr", addr, "--work", work]
    if wine:
        cmd += ["--wine", os.path.join(ROOT, "scripts", "wine-run")]
    shutil.rmtree(work, ignore_errors=True)
    start = time.monotonic()
    stall_over, connected, measured = [], [], []
    done = threading.Event()

    def watch_service():
        # The service's output file, read as it grows: each device line with its time.
        path, seen = os.path.join(work, "service.out"), 0
        while not done.is_set():
            try:
                with open(path, errors="replace") as f:
                    lines = f.read().split("\n")[:-1]
            except OSError:
                lines = []
            for line in lines[seen:]:
                if "CORVANE_DV_DEVICE state=connected" in line:
                    connected.append(time.monotonic() - start)
            seen = max(seen, len(lines))
            time.sleep(0.005)

    watcher = threading.Thread(target=watch_service)
    watcher.start()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if "thumbdv-emu: stall over" in line:
            stall_over.append(time.monotonic() - start)
        m = re.search(r"measured: voice_frames=(\d+) null_frames=(\d+)", line)
        if m:
            measured = [int(m.group(1)), int(m.group(2))]
    proc.wait()
    done.set()
    watcher.join()
    back = [c - stall_over[0] for c in connected if stall_over and c > stall_over[0]]
    return {
        "passed": proc.returncode == 0,
        "reconnect_s": back[0] if back else None,
        "voice_frames": measured[0] if measured else None,
        "null_frames": measured[1] if measured else None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", choices=["native", "windows"], default="native")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--addr", default="127.0.0.236")
    parser.add_argument("--work", default="/tmp/corvane-dongle-stall")
    args = parser.parse_args()
    if args.build == "windows":
        os.environ.setdefault("WINEPREFIX", os.path.join(ROOT, "build", "windows", "wineprefix"))
    print("build=%s stall=3000 ms after 300 packets" % args.build)
    print("run  stall_over_to_connected_ms  voice_frames  null_frames  null_beyond_stall_ms  case")
    for i in range(args.runs):
        r = run_once(args.build, args.addr, os.path.join(args.work, str(i)))
        back = "%.0f" % (r["reconnect_s"] * 1000) if r["reconnect_s"] is not None else "-"
        beyond = ("%d" % (r["null_frames"] * 20 - 3000)) if r["null_frames"] is not None else "-"
        print("%3d  %27s  %12s  %11s  %20s  %s" % (i + 1, back, r["voice_frames"], r["null_frames"],
                                                 beyond, "passed" if r["passed"] else "FAILED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
