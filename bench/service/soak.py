#!/usr/bin/env python3
"""Soak run of the whole service: corvane-dv-waveform against radio-sim and thumbdv-emu with
received overs back to back for a while, reporting the service's CPU share of one core, its
resident memory over time and the figures from its own timing lines (rx_work, rx_turnaround).

    soak.py --service PROGRAM [--wine WINE_RUN] --tools NATIVE_TOOLS_DIR [--minutes 10]
            [--addr 127.0.0.240] [--work DIR] [--stress CPUS] [--sim-realtime]

Run it under tools/thumbdv-emu/with-emu (which provides the dongle: CORVANE_TEST_PTY, and
CORVANE_TEST_COM for the Windows build). It reports figures; it never passes or fails on them.

--stress CPUS runs `stress-ng --cpu CPUS` for the length of the run (0: one per core), the load of
a busy machine. --sim-realtime runs radio-sim at SCHED_FIFO 60 (chrt; root or CAP_SYS_NICE), as a
real radio is a machine of its own that the load does not slow down; --emu-realtime runs this
run's thumbdv-emu at SCHED_FIFO 30, below the service's threads (a dongle is hardware).
Packet-to-answer is measured at the radio: receive packet n is due ready + n x 16/3 ms on the
sim's fixed schedule and answered by the n-th packet the service sends back on that stream (one
answer per packet, in order); the report gives p50, p99, max and the count over 5.333 ms.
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


def emu_realtime():
    """Runs this run's own thumbdv-emu (a child of with-emu, our parent) at SCHED_FIFO 30: a real
    dongle is hardware that the load cannot slow down. Below the service's 40, so the emulator
    never takes a core from the threads that answer packets."""
    parent = os.getppid()
    children = []
    for task in os.listdir("/proc/%d/task" % parent):
        with open("/proc/%d/task/%s/children" % (parent, task)) as f:
            children += [int(p) for p in f.read().split()]
    for pid in children:
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == "thumbdv-emu":
                subprocess.run(["chrt", "-f", "-p", "30", str(pid)], check=True)
                print("thumbdv-emu (pid %d) at SCHED_FIFO 30" % pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--tools", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--addr", default="127.0.0.240")
    parser.add_argument("--work", default="/tmp/corvane-soak")
    parser.add_argument("--stress", type=int, default=None)
    parser.add_argument("--sim-realtime", action="store_true")
    parser.add_argument("--emu-realtime", action="store_true")
    args = parser.parse_args()
    if args.emu_realtime:
        emu_realtime()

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
    sim_cmd = [tool("radio-sim"), "--addr", args.addr, "--record",
               os.path.join(args.work, "record"), "--scenario", scenario]
    if args.sim_realtime:
        sim_cmd = ["chrt", "-f", "60"] + sim_cmd
    stress = None
    if args.stress is not None:
        cpus = args.stress or os.cpu_count()
        stress = subprocess.Popen(["stress-ng", "--cpu", str(cpus), "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        print("stress-ng --cpu %d" % cpus)
    sim = subprocess.Popen(sim_cmd,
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
        if stress is not None:
            stress.send_signal(signal.SIGINT)
            try:
                stress.wait(timeout=20)
            except subprocess.TimeoutExpired:
                stress.kill()
        sim.send_signal(signal.SIGINT)  # writes its recorded files
        try:
            sim.wait(timeout=20)
        except subprocess.TimeoutExpired:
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
    for line in text.split("\n"):
        if "thread_priority" in line:
            print(line.strip())
    packet_to_answer(os.path.join(args.work, "record"))
    return 0


def packet_to_answer(record):
    """Packet-to-answer at the radio from events.tsv (ready) and packets.tsv (answers)."""
    ready = None
    with open(os.path.join(record, "events.tsv"), errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 2 and parts[1] == "ready":
                ready = float(parts[0])
                break
    if ready is None:
        print("packet-to-answer: no ready event")
        return
    answers = []
    with open(os.path.join(record, "packets.tsv"), errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 8 and parts[1] == "0x40000001" and parts[7] == "ok":
                answers.append(float(parts[0]))
    if not answers:
        print("packet-to-answer: no answers")
        return
    period = 16.0 / 3.0
    # The first packets may go unanswered (they reach the service before it knows the stream):
    # the fastest answer is taken to be under one period, which gives how many were skipped.
    raw = [t - (ready + n * period) for n, t in enumerate(answers)]
    skipped = max(0, int(min(raw) // period))
    latency = sorted(x - skipped * period for x in raw)
    due = int((answers[-1] - ready) / period) + 1

    def pct(p):
        return latency[min(len(latency) - 1, int(p / 100.0 * len(latency)))]
    over = sum(1 for x in latency if x > period)
    print("packet-to-answer: %d answers, %d packets due, first %d unanswered; p50 %.3f ms, "
          "p99 %.3f ms, max %.3f ms, min %.3f ms; over %.3f ms: %d (%.3f %%)"
          % (len(latency), due, skipped, pct(50), pct(99), latency[-1], latency[0], period, over,
             100.0 * over / len(latency)))
    if len(latency) + skipped != due:
        print("packet-to-answer: %d answers missing after the start: later figures are shifted"
              % (due - skipped - len(latency)))


if __name__ == "__main__":
    sys.exit(main())
