#!/usr/bin/env python3
"""Soak run of the whole service: corvane-dv-waveform against radio-sim and thumbdv-emu with
received overs back to back for a while, reporting the service's CPU share of one core, its
resident memory over time and the figures from its own timing lines (rx_work, rx_turnaround).

    soak.py --service PROGRAM [--wine WINE_RUN] --tools NATIVE_TOOLS_DIR [--minutes 10]
            [--addr 127.0.0.240] [--work DIR]

Run it under tools/thumbdv-emu/with-emu (which provides the dongle: CORVANE_TEST_PTY, and
CORVANE_TEST_COM for the Windows build). It reports figures; it never passes or fails on them.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--tools", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--addr", default="127.0.0.240")
    parser.add_argument("--work", default="/tmp/corvane-soak")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    tool = lambda name: os.path.join(args.tools, name, name)
    over = os.path.join(args.work, "over.f32")
    # One minute of over (2900 voice frames), played again and again.
    subprocess.run([tool("dstar-encode"), "--mycall", "W1AW", "--message", "soak test", "--frames",
                    "2900", over], check=True, stdout=subprocess.DEVNULL)
    repeats = int(args.minutes) + 2
    scenario = os.path.join(args.work, "scenario.txt")
    with open(scenario, "w") as f:
        for _ in range(repeats):
            f.write("0 play-rx %s negate\n" % over)
        f.write("%d quit\n" % int((args.minutes * 60 + 5) * 1000))
    sim = subprocess.Popen([tool("radio-sim"), "--addr", args.addr, "--record",
                            os.path.join(args.work, "record"), "--scenario", scenario],
                           stdout=open(os.path.join(args.work, "radio-sim.out"), "w"),
                           stderr=subprocess.STDOUT)
    time.sleep(1)
    env = dict(os.environ)
    env.update({
        "TALV_RADIO_ADDRESS": args.addr,
        "CORVANE_DV_THUMBDV_SERIAL": os.environ.get("CORVANE_TEST_COM")
        or os.environ.get("CORVANE_TEST_PTY", ""),
        "CORVANE_DV_MODE": "DSTR", "CORVANE_DV_UNDERLYING_MODE": "DFM",
        "CORVANE_DV_WAVEFORM_NAME": "CorvaneDStar", "CORVANE_DSTAR_MYCALL": "N0CALL",
        "CORVANE_DSTAR_DIAG_RX_TIMING": "1", "CORVANE_DSTAR_DIAG_RX_TURNAROUND": "1",
    })
    cmd = ([args.wine] if args.wine else []) + [args.service]
    out_path = os.path.join(args.work, "service.out")
    service = subprocess.Popen(cmd, env=env, stdout=open(out_path, "w"), stderr=subprocess.STDOUT)
    start = time.time()
    samples = []  # (seconds, cpu seconds, rss KiB)
    try:
        while time.time() - start < args.minutes * 60:
            time.sleep(10)
            if service.poll() is not None:
                print("the service ended early with code %d" % service.returncode)
                break
            samples.append((time.time() - start, cpu_seconds(service.pid), rss_kib(service.pid)))
    finally:
        if service.poll() is None:
            service.send_signal(signal.SIGINT)
            try:
                service.wait(timeout=20)
            except subprocess.TimeoutExpired:
                service.kill()
        sim.kill()

    with open(out_path, errors="replace") as f:
        text = f.read()
    work = [l for l in text.split("\n") if "CORVANE_DSTAR_DIAG rx_work " in l]
    turn = [l for l in text.split("\n") if "CORVANE_DSTAR_DIAG rx_turnaround " in l]
    overs = text.count("event=rx_summary")

    def field(lines, name):
        return [float(m.group(1)) for l in lines for m in [re.search(name + r"=([0-9.]+)", l)] if m]

    after_minute = [s for s in samples if s[0] >= 60]
    print("soak: %.1f minutes, %d received overs ended" % ((time.time() - start) / 60, overs))
    if len(after_minute) >= 2:
        (t0, c0, _), (t1, c1, _) = after_minute[0], after_minute[-1]
        print("cpu: %.2f %% of one core (after the first minute)" % (100 * (c1 - c0) / (t1 - t0)))
        rss = [s[2] for s in after_minute]
        print("rss: first %d KiB, last %d KiB, min %d, max %d (after the first minute)"
              % (rss[0], rss[-1], min(rss), max(rss)))
    if work:
        print("rx_work: %d reports, mean of means %.1f us, max %.0f us, over_budget total %d"
              % (len(work), sum(field(work, "mean_us")) / len(work), max(field(work, "max_us")),
                 sum(field(work, "over_budget"))))
    if turn:
        print("rx_turnaround: mean of means %.1f us, max %.0f us, over_budget total %d"
              % (sum(field(turn, "mean_us")) / len(turn), max(field(turn, "max_us")),
                 sum(field(turn, "over_budget"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
