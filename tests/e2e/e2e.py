#!/usr/bin/env python3
"""Whole-process tests of corvane-dv-waveform against the radio simulator and the virtual dongle.

Run by ctest under tools/thumbdv-emu/with-emu (which exports CORVANE_TEST_PTY, and CORVANE_TEST_COM
for the Windows build):

    e2e.py CASE --service PROGRAM [--wine WINE_RUN] --tools NATIVE_TOOLS_DIR [--addr 127.A.B.C]
           --work DIR

Without --addr each run picks a loopback address of its own with TCP 4992 and UDP 4991 free
(tests/support/loopback.py) and prints it, so runs of other checkouts never meet it.
Each case starts radio-sim on that address with a scenario, starts the service against
it, waits for what the case is about, and checks the service's output, its exit code and what the
simulated radio recorded (commands, packets, the audio the service sent back).
"""

import argparse
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import loopback  # noqa: E402  (tests/support)

FIXTURES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                         "shared", "fixtures"))
RECORDING = os.path.join(FIXTURES, "dstar_f1zil_1.dis")

# The station the service is started with in every case.
STATION = {
    "CORVANE_DSTAR_MYCALL": "N0CALL",
    "CORVANE_DSTAR_MYCALL_SUFFIX": "E2E",
    "CORVANE_DSTAR_URCALL": "CQCQCQ",
    "CORVANE_DSTAR_RPT1": "DIRECT",
    "CORVANE_DSTAR_RPT2": "DIRECT",
    "CORVANE_DSTAR_MESSAGE": "Corvane end to end",
}

# The registration sequence, numbered from 1.
REGISTRATION = [
    "waveform remove CorvaneDStar",
    "waveform create name=CorvaneDStar mode=DSTR underlying_mode=DFM version=1.2.0",
    "waveform set CorvaneDStar tx=1",
    "waveform set CorvaneDStar rx_filter low_cut=-3500",
    "waveform set CorvaneDStar rx_filter high_cut=3500",
    "waveform set CorvaneDStar rx_filter depth=256",
    "waveform set CorvaneDStar tx_filter low_cut=0",
    "waveform set CorvaneDStar tx_filter high_cut=4800",
    "waveform set CorvaneDStar tx_filter depth=256",
]

RECEIVE_SETTINGS = ("slice s 0 fm_deviation=1200 post_demod_low=0 post_demod_high=6000 "
                    "dfm_pre_de_emphasis=0 post_demod_bypass=1 squelch=0")


ANSI = re.compile(r"\x1b\[[0-9;]*m")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def unescape(field):
    """Undoes the recorder's escapes: \\t, \\\\ and \\xHH."""
    return re.sub(r"\\(t|\\|x[0-9A-Fa-f]{2})",
                  lambda m: "\t" if m.group(1) == "t" else "\\" if m.group(1) == "\\"
                  else chr(int(m.group(1)[1:], 16)), field)


def read_f32(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 4
    return list(struct.unpack("<%df" % n, data[:n * 4]))


def write_f32(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))


def envelope(samples, block):
    """RMS per block of `block` samples."""
    out = []
    for i in range(0, len(samples) - block + 1, block):
        chunk = samples[i:i + block]
        out.append(math.sqrt(sum(x * x for x in chunk) / block))
    return out


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 4:
        return 0.0
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    if va == 0 or vb == 0:
        return 0.0
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / math.sqrt(va * vb)


def best_lagged_correlation(reference, signal, max_lag):
    """The best correlation of `reference` with `signal` delayed by 0 ... max_lag, and its lag."""
    best, best_lag = -1.0, 0
    for lag in range(0, max_lag + 1):
        score = correlation(reference, signal[lag:])
        if score > best:
            best, best_lag = score, lag
    return best, best_lag


# A radio sends its packets on a hardware clock. radio-sim, held off the processor on a loaded
# machine, sends the packets it owes in a burst; the service answers each at once from its playout
# buffer, which a long burst empties (an underrun: silence, then the speech comes later). So the
# simulated radio asks for the real-time priority the service's packet threads ask for.
SIM_PRIORITY = 40


def raise_sim_priority():
    """In the radio-sim child before it runs: SCHED_FIFO, else a lower nice value, else as is."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(SIM_PRIORITY))
    except OSError:
        try:
            os.nice(-10)
        except OSError:
            pass


def scheduling_of(pid):
    """What a process was granted, as the service's thread_priority lines say it."""
    try:
        if os.sched_getscheduler(pid) == os.SCHED_FIFO:
            return "sched_fifo:%d" % os.sched_getparam(pid).sched_priority
        value = os.getpriority(os.PRIO_PROCESS, pid)
        return "nice:%d" % value if value < 0 else "none (real-time priority not permitted)"
    except OSError as error:
        return "unknown (%s)" % error


class Run:
    """One case: the simulated radio, the service, their files and checks."""

    def __init__(self, args):
        self.args = args
        self.work = args.work
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.record = os.path.join(self.work, "record")
        self.sim = None
        self.service = None
        self.sim_out = os.path.join(self.work, "radio-sim.out")
        self.service_out = os.path.join(self.work, "service.out")
        self.tool = lambda name: os.path.join(args.tools, name, name)

    # ---- processes ----
    def start_sim(self, scenario=None, options=()):
        cmd = [self.tool("radio-sim"), "--addr", self.args.addr, "--record", self.record]
        if scenario is not None:
            path = os.path.join(self.work, "scenario.txt")
            with open(path, "w") as f:
                f.write("\n".join(scenario) + "\n")
            cmd += ["--scenario", path]
        cmd += list(options)
        self.sim = subprocess.Popen(cmd, stdout=open(self.sim_out, "w"), stderr=subprocess.STDOUT,
                                    preexec_fn=raise_sim_priority)
        print("radio-sim priority: %s" % scheduling_of(self.sim.pid))
        deadline = time.time() + 10
        while "radio-sim: listening" not in self.text(self.sim_out):
            check(self.sim.poll() is None, "radio-sim ended at start:\n" + self.text(self.sim_out))
            check(time.time() < deadline, "radio-sim did not start listening")
            time.sleep(0.05)

    def service_env(self, extra):
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("CORVANE_") and name not in ("CORVANE_TEST_PTY", "CORVANE_TEST_COM"):
                del env[name]
        env.pop("TALV_RADIO_ADDRESS", None)
        env.update(STATION)
        env.update({
            "TALV_RADIO_ADDRESS": self.args.addr,
            "CORVANE_DV_THUMBDV_SERIAL": self.device(),
            "CORVANE_DV_MODE": "DSTR",
            "CORVANE_DV_UNDERLYING_MODE": "DFM",
            "CORVANE_DV_WAVEFORM_NAME": "CorvaneDStar",
        })
        env.update(extra)
        return env

    def device(self):
        return os.environ.get("CORVANE_TEST_COM") or os.environ.get("CORVANE_TEST_PTY", "")

    def service_command(self, options=()):
        cmd = [self.args.service] + list(options)
        if self.args.wine:
            cmd = [self.args.wine] + cmd
        return cmd

    def start_service(self, options=(), env=None, stdin=subprocess.DEVNULL):
        self.service = subprocess.Popen(self.service_command(options), env=self.service_env(env or {}),
                                        stdin=stdin, stdout=open(self.service_out, "w"),
                                        stderr=subprocess.STDOUT)

    def interrupt_service(self):
        self.service.send_signal(signal.SIGINT)

    def wait_service(self, timeout):
        try:
            code = self.service.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the service did not end within %d s" % timeout)
        # The command connection ended with the service: radio-sim writes its records and exits.
        # Waiting for that exit makes what it recorded complete before a case reads it.
        if self.sim is not None:
            try:
                self.sim.wait(timeout=20)
            except subprocess.TimeoutExpired:
                raise Failure("radio-sim did not end within 20 s after the service:\n" +
                              self.text(self.sim_out))
        return code

    def stop_all(self):
        for p in (self.service, self.sim):
            if p is not None and p.poll() is None:
                p.kill()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass

    # ---- output ----
    @staticmethod
    def text(path):
        """The file's text without carriage returns and colour escapes."""
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace").replace("\r", "")
        except OSError:
            return ""
        return ANSI.sub("", text)

    def service_lines(self):
        return self.text(self.service_out).split("\n")

    def wait_line(self, pattern, timeout, path=None):
        """Waits until a whole output line of the service (or of `path`) matches; returns it."""
        path = path or self.service_out
        regex = re.compile(pattern)
        deadline = time.time() + timeout
        while True:
            for line in self.text(path).split("\n"):
                if regex.fullmatch(line):
                    return line
            if time.time() > deadline:
                raise Failure("no line matching %r within %d s" % (pattern, timeout))
            if self.service is not None and self.service.poll() is not None and path == self.service_out:
                for line in self.text(path).split("\n"):
                    if regex.fullmatch(line):
                        return line
                raise Failure("the service ended (code %s) before a line matched %r"
                              % (self.service.returncode, pattern))
            time.sleep(0.1)

    def expect_line(self, pattern):
        regex = re.compile(pattern)
        check(any(regex.fullmatch(l) for l in self.service_lines()),
              "no service output line matches %r" % pattern)

    def expect_no_line(self, pattern):
        regex = re.compile(pattern)
        bad = [l for l in self.service_lines() if regex.fullmatch(l)]
        check(not bad, "unexpected service output line: %r" % (bad[:1],))

    def commands(self):
        """The recorded command lines: (sequence, milliseconds, text with escapes undone)."""
        out = []
        for line in self.text(os.path.join(self.record, "commands.tsv")).split("\n"):
            parts = line.split("\t", 2)
            if len(parts) == 3:
                out.append((int(parts[0]), float(parts[1]), unescape(parts[2])))
        return out

    def command_texts(self):
        return [c[2] for c in self.commands()]

    def wait_command(self, pattern, timeout):
        regex = re.compile(pattern)
        deadline = time.time() + timeout
        while True:
            for text in self.command_texts():
                if regex.fullmatch(text):
                    return text
            if time.time() > deadline:
                raise Failure("the radio got no command matching %r within %d s" % (pattern, timeout))
            time.sleep(0.1)

    def violations(self):
        return [l for l in self.text(os.path.join(self.record, "violations.txt")).split("\n") if l]

    def decode(self, path, *options):
        result = subprocess.run([self.tool("dstar-decode")] + list(options) + [path],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return result.stdout.decode("utf-8", "replace")

    def make_speech(self, name, text):
        """Speech from espeak-ng as 24 kHz f32le."""
        wav = os.path.join(self.work, name + ".wav")
        out = os.path.join(self.work, name + ".f32")
        subprocess.run(["espeak-ng", "-s", "140", "-w", wav, text], check=True)
        subprocess.run(["sox", wav, "-t", "raw", "-r", "24000", "-e", "float", "-b", "32", "-c", "1",
                        out, "gain", "-n", "-6"], check=True)
        return out

    def make_transmission(self, name, frames=63, message="Corvane rx test", mycall="W1AW"):
        out = os.path.join(self.work, name + ".f32")
        subprocess.run([self.tool("dstar-encode"), "--mycall", mycall, "--suffix", "RX",
                        "--message", message, "--frames", str(frames), out], check=True,
                       stdout=subprocess.DEVNULL)
        # Lead-in and tail of silence, as a radio delivers an over.
        samples = [0.0] * 2400 + read_f32(out) + [0.0] * 12000
        write_f32(out, samples)
        return out

    def recording_24k(self):
        out = os.path.join(self.work, "recording.f32")
        subprocess.run(["sox", "-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1",
                        RECORDING, "-t", "raw", "-r", "24000", "-e", "float", "-b", "32", "-c", "1",
                        out], check=True)
        return out


# ---- checks shared by cases ----

def check_registration(run):
    cmds = run.commands()
    check(len(cmds) >= len(REGISTRATION) + 1, "too few commands recorded: %r" % (cmds,))
    for i, text in enumerate(REGISTRATION):
        check(cmds[i][0] == i + 1, "command %d carries number %d" % (i + 1, cmds[i][0]))
        check(cmds[i][2] == text, "command %d is %r, expected %r" % (i + 1, cmds[i][2], text))
    check(re.fullmatch(r"waveform set CorvaneDStar udpport=\d+", cmds[9][2]) is not None,
          "command 10 is %r" % (cmds[9][2],))
    check(cmds[10][2] == "sub slice all", "command 11 is %r" % (cmds[10][2],))
    numbers = [c[0] for c in cmds]
    check(numbers == list(range(1, len(numbers) + 1)), "command numbers not 1, 2, 3 ...: %r" % numbers)


def ready_line(run, timeout=40):
    return run.wait_line(r"CORVANE_DV_READY mode=DSTR waveform=CorvaneDStar udpport=\d+ "
                         r"rx_stream=0x40000001 tx_stream=0x40000000", timeout)


def sanitized(text, width):
    return text.ljust(width)[:width].replace(" ", "\x7f")


def rx_header_report(mycall, suffix, rpt1="DIRECT", rpt2="DIRECT", urcall="CQCQCQ"):
    return ("waveform status slice=0 destination_rptr_rx=%s departure_rptr_rx=%s "
            "companion_call_rx=%s own_call1_rx=%s own_call2_rx=%s"
            % (sanitized(rpt2, 8), sanitized(rpt1, 8), sanitized(urcall, 8), sanitized(mycall, 8),
               sanitized(suffix, 4)))


TRANSMIT_SCENARIO = [
    "0 command slice 0 tx_select 0 1",
    "200 status slice 0 in_use=1 mode=DSTR tx=1",
    "400 status interlock state=PTT_REQUESTED source=SW",
    "400 mic on",
    "3400 status interlock state=UNKEY_REQUESTED",
    "4600 status interlock state=READY",
    "4600 mic off",
]


# ---- cases ----

def case_register(run):
    """Registration numbering, ready line, keepalive, then SIGINT ends the service with code 1."""
    run.start_sim()
    run.start_service()
    ready_line(run)
    run.wait_command(r"keepalive enable", 15)
    run.wait_command(r"ping", 10)
    check_registration(run)
    texts = run.command_texts()
    check(texts.index("keepalive enable") > texts.index("sub slice all"), "keepalive before subscription")
    started = time.time()
    run.interrupt_service()
    rc = run.wait_service(20)
    check(rc == 1, "exit code %d after SIGINT, expected 1" % rc)
    run.expect_line(r"stopping Traffic Cop: unspecified \.\.\.")
    check(time.time() - started < 10, "stop took %.1f s" % (time.time() - started))
    check(not run.violations(), "protocol violations: %r" % run.violations())


def case_refused(run):
    """No radio at the address: every address fails, exit 2."""
    run.start_service()
    rc = run.wait_service(60)
    check(rc == 2, "exit code %d, expected 2" % rc)
    run.expect_line(r".*Traffic Cop: failed to connect.*")


def stop_case(sim_options, reason, scenario=None, ready=True, timeout=40):
    def case(run):
        run.start_sim(scenario, sim_options)
        run.start_service()
        if ready:
            ready_line(run)
        rc = run.wait_service(timeout)
        check(rc == 1, "exit code %d, expected 1" % rc)
        run.expect_line(r".*stopping Traffic Cop: %s \.\.\..*" % re.escape(reason))
    return case


def case_radio_commands(run):
    """Commands the radio addresses to the waveform are answered with decimal result codes."""
    scenario = [
        "0 command help",
        "100 command no_such_command",
        "200 raw C99|\\n",
        "300 command slice 0 status",
        "600 command exit",
    ]
    run.start_sim(scenario)
    run.start_service()
    ready_line(run)
    rc = run.wait_service(30)
    check(rc == 0, "exit code %d after the exit command, expected 0" % rc)
    texts = run.command_texts()
    for expected in ("waveform response 1|0", "waveform response 2|1342177301",
                     "waveform response 99|1342181375", "waveform response 3|0"):
        check(expected in texts, "no %r among %r" % (expected, texts[-8:]))
    run.expect_line(r".*b             Display banner.*")


def case_foreign_packets(run):
    """Packets from another source address are rejected with the rate-limited line."""
    run.start_sim(["500 udp foreign 1000"])
    run.start_service()
    ready_line(run)
    run.wait_line(r"CORVANE_DV_DIAG rejected_udp_source ip=0x[0-9A-F]{8} count=1", 20)
    run.wait_line(r"CORVANE_DV_DIAG rejected_udp_source ip=0x[0-9A-F]{8} count=1000", 30)
    run.expect_no_line(r"CORVANE_DV_DIAG rejected_udp_source .* count=2")
    run.interrupt_service()
    run.wait_service(20)


def case_receive(run):
    """A received over: header, message and end reported; null voice frames give silence. The
    station lines (run with the console, its input closed) say the same once each."""
    signal_path = run.make_transmission("over")
    run.start_sim(options=["--rx-audio", signal_path, "--rx-negate"])
    run.start_service(["--console"])
    ready_line(run)
    run.wait_command(r"waveform status slice=0 RX=END", 40)
    human = run.wait_line(r'Heard W1AW/RX direct, "Corvane rx test", (\d+\.\d) s, BER about 0\.0 %', 10)
    seconds = float(re.search(r", (\d+\.\d) s,", human).group(1))
    check(1.0 < seconds < 2.0, "the over of 63 frames (1.26 s) lasted %.1f s: %r" % (seconds, human))
    for pattern in (r'CORVANE_DSTAR_DIAG event=rx_header source=rf mycall="W1AW" suffix="RX" '
                    r'urcall="CQCQCQ" rpt1="DIRECT" rpt2="DIRECT" flags=0x[0-9A-F]{6}',
                    r'CORVANE_DSTAR_DIAG event=rx_message confirmed=clean text="Corvane rx test"',
                    r"Heard .*"):
        lines = [l for l in run.service_lines() if re.fullmatch(pattern, l)]
        check(len(lines) == 1, "%d lines match %r: %r" % (len(lines), pattern, lines))
    texts = run.command_texts()
    header = rx_header_report("W1AW", "RX")
    check(header in texts, "no receive header report %r among %r" % (header, texts))
    message = "waveform status slice=0 message=" + sanitized("Corvane rx test", 20)
    check(message in texts, "no message report %r" % message)
    check(texts.index(header) < texts.index("waveform status slice=0 RX=END"), "END before header")
    check(texts.count(header) == 1, "header reported %d times" % texts.count(header))
    time.sleep(1)
    speech = read_f32(os.path.join(run.record, "rx_out.f32"))
    check(len(speech) > 24000, "only %d samples of receive output" % len(speech))
    peak = max(abs(x) for x in speech)
    check(peak < 0.05, "null voice frames should play silence, peak %.3f" % peak)
    run.interrupt_service()
    run.wait_service(20)
    check(not run.violations(), "protocol violations: %r" % run.violations())


def case_receive_plain_chain(run):
    """The plain receive chain (CORVANE_DSTAR_RX_FILTER=0) still hears a clean over."""
    signal_path = run.make_transmission("over")
    run.start_sim(options=["--rx-audio", signal_path, "--rx-negate"])
    run.start_service(env={"CORVANE_DSTAR_RX_FILTER": "0"})
    ready_line(run)
    run.wait_line(r"CORVANE_DSTAR_DIAG engine_setup .* rx_filter=0 .*", 5)
    run.wait_command(r"waveform status slice=0 RX=END", 40)
    check(rx_header_report("W1AW", "RX") in run.command_texts(), "no header report")
    run.interrupt_service()
    run.wait_service(20)


def receive_impaired(run, impairment):
    """The over with radio-sim's receive impairment options: header, message and end are
    reported, once each and in order, and nothing else."""
    signal_path = run.make_transmission("over")
    run.start_sim(options=["--rx-audio", signal_path, "--rx-negate"] + impairment)
    run.start_service()
    ready_line(run)
    run.wait_command(r"waveform status slice=0 RX=END", 40)
    texts = run.command_texts()
    header = rx_header_report("W1AW", "RX")
    message = "waveform status slice=0 message=" + sanitized("Corvane rx test", 20)
    end = "waveform status slice=0 RX=END"
    check(header in texts, "no receive header report %r among %r" % (header, texts))
    check(message in texts, "no message report %r among %r" % (message, texts))
    check(texts.index(header) < texts.index(message) < texts.index(end),
          "header, message and end out of order: %r" % texts)
    reports = [t for t in texts if t.startswith("waveform status slice=0 ") and "_tx" not in t]
    check(reports.count(end) == 1, "RX=END reported %d times" % reports.count(end))
    others = [t for t in reports if t not in (header, message, end)]
    check(not others, "other receive reports: %r" % others)
    run.interrupt_service()
    run.wait_service(20)
    check(not run.violations(), "protocol violations: %r" % run.violations())


def case_receive_offset_drift(run):
    """An over from a station off frequency and drifting, with noise: the receive audio carries an
    offset of +0.8 of full scale drifting to -0.8 across the over (the signal peaks at 0.95) and
    Gaussian noise of deviation 0.1."""
    receive_impaired(run, ["--rx-offset", "0.8", "--rx-drift", "-1.6", "--rx-noise", "0.1",
                           "--rx-noise-seed", "18"])


def case_receive_offset_full(run):
    """A clean over whose offset drifts from +0.95 of full scale (as large as the signal's peak)
    to -0.95: the header is found at the one extreme, the end at the other."""
    receive_impaired(run, ["--rx-offset", "0.95", "--rx-drift", "-1.9"])


def case_recording(run):
    """The real recording (opposite polarity, bit errors) through the service."""
    check(os.path.exists(RECORDING), "fixture %s missing" % RECORDING)
    run.start_sim(options=["--rx-audio", run.recording_24k(), "--rx-negate"])
    run.start_service()
    ready_line(run)
    header = rx_header_report("F1NSR", "ID51", rpt1="F1ZIL  B", rpt2="F1ZIL  B")
    run.wait_command(re.escape(header), 40)
    message = "waveform status slice=0 message=" + sanitized("YANNICK ST RAPHAEL", 20)
    run.wait_command(re.escape(message), 30)
    run.interrupt_service()
    run.wait_service(20)


def transmit_and_check(run, extra_env=None, echo=False, scenario=None, sim_options=()):
    mic = run.make_speech("mic", "This is november zero call testing the corvane digital voice "
                          "waveform, one two three four five.")
    options = ["--mic-audio", mic] + list(sim_options)
    if echo:
        options.append("--echo")
    run.start_sim(TRANSMIT_SCENARIO if scenario is None else scenario, options)
    run.start_service(env=extra_env)
    ready_line(run)
    run.wait_line(r"CORVANE_DSTAR_DIAG tx_tail_flushed .*", 30)
    run.wait_line(r"CORVANE_DV_METRIC v=3 mode=DSTR dir=TX .*", 5)
    time.sleep(1.5)
    texts = run.command_texts()
    check(RECEIVE_SETTINGS in texts, "receive settings never sent")
    tx_report = [t for t in texts if t.startswith("waveform status slice=0 destination_rptr_tx=")]
    check(len(tx_report) == 1, "transmit reports: %r" % tx_report)
    check("own_call1_tx=" + sanitized("N0CALL", 8) in tx_report[0], "transmit report %r" % tx_report)
    check("message_tx=" + sanitized("Corvane end to end", 20) in tx_report[0], "report %r" % tx_report)
    tx_path = os.path.join(run.record, "tx_out.f32")
    decoded = run.decode(tx_path, "--invert")
    check(re.search(r'^header .*mycall="N0CALL  " suffix="E2E "', decoded, re.M),
          "transmit output does not decode to the station:\n" + decoded)
    check(re.search(r'^message .*text="Corvane end to end  "', decoded, re.M),
          "no message in the transmit output:\n" + decoded)
    check(re.search(r"^end ", decoded, re.M), "no end pattern in the transmit output:\n" + decoded)
    frames = re.search(r"voice_frames=(\d+)", decoded)
    check(frames and int(frames.group(1)) >= 100, "too few voice frames:\n" + decoded)
    return mic, decoded


def case_transmit(run):
    """Slice status + PTT with microphone speech: the transmit output decodes to the station."""
    transmit_and_check(run)
    run.interrupt_service()
    run.wait_service(20)
    check(not run.violations(), "protocol violations: %r" % run.violations())


def case_echo(run):
    """Both pipelines in one run: the transmission played back is received and spoken."""
    mic, decoded = transmit_and_check(run, echo=True)
    header = rx_header_report("N0CALL", "E2E")
    run.wait_command(re.escape(header), 30)
    run.wait_command(r"waveform status slice=0 RX=END", 30)
    time.sleep(1)
    speech = read_f32(os.path.join(run.record, "rx_out.f32"))
    # The over carries only the start of the clip: one 20 ms voice frame per 480-sample block
    # from the push to talk on. The rest of the clip was never sent, so it is left out of the
    # comparison; compared with the silence after the over it would only lower the score, by as
    # much as the recording runs on after the over (longer on a loaded machine).
    sent = int(re.search(r"voice_frames=(\d+)", decoded).group(1))
    reference = envelope(read_f32(mic), 480)[:sent]
    heard = envelope(speech, 480)
    # Find the spoken part of the playback: the first block with energy.
    loud = [i for i, v in enumerate(heard) if v > 0.01]
    check(loud, "the received speech is silent")
    start = max(0, loud[0] - 5)
    score, lag = best_lagged_correlation(reference, heard[start:], 50)
    print("echo: %d voice frames sent; the playback follows the microphone with r=%.2f "
          "%d blocks after its first loud block less 5" % (sent, score, lag))
    check(len(heard) - start - lag >= sent,
          "the received speech is %d blocks shorter than the %d voice frames sent"
          % (sent - (len(heard) - start - lag), sent))
    # A lost dongle costs voice frames and an underrun puts silence mid-over; say so with a poor
    # score, as they tell where it came from.
    lines = run.service_lines()
    lost = [l for l in lines if l.startswith("CORVANE_DV_DEVICE state=disconnected")]
    summaries = [l for l in lines if "event=rx_summary" in l]
    underruns = re.search(r" underruns=(\d+)", summaries[-1]) if summaries else None
    check(score > 0.5, "received speech envelope follows the microphone poorly (r=%.2f; "
          "the dongle was lost %d times; receive underruns: %s)"
          % (score, len(lost), underruns.group(1) if underruns else "no summary"))
    run.interrupt_service()
    run.wait_service(20)


def loss_case(fault, evidence):
    """A received over with a stream fault: the service keeps it and reports the fault."""
    def case(run):
        signal_path = run.make_transmission("over", frames=126)
        run.start_sim([fault], ["--rx-audio", signal_path, "--rx-negate"])
        run.start_service()
        ready_line(run)
        run.wait_command(r"waveform status slice=0 RX=END", 40)
        texts = run.command_texts()
        check(rx_header_report("W1AW", "RX") in texts, "no header report")
        if evidence:
            run.wait_line(evidence, 10)
        run.interrupt_service()
        run.wait_service(20)
    return case


def case_dongle_replug(run):
    """The dongle goes away mid-transmission; the service reconnects and the next over works."""
    scenario = list(TRANSMIT_SCENARIO)
    second = [
        "8000 status interlock state=PTT_REQUESTED source=SW",
        "8000 mic on",
        "11000 status interlock state=UNKEY_REQUESTED",
        "12200 status interlock state=READY",
        "12200 mic off",
    ]
    mic = run.make_speech("mic", "Testing the dongle reconnect, one two three.")
    run.start_sim(scenario + second, ["--mic-audio", mic])
    run.start_service()
    ready_line(run)
    deadline = time.time() + 40
    while time.time() < deadline:
        if len([l for l in run.service_lines() if l.startswith("CORVANE_DSTAR_DIAG tx_tail_flushed")]) >= 2:
            break
        time.sleep(0.2)
    tails = [l for l in run.service_lines() if l.startswith("CORVANE_DSTAR_DIAG tx_tail_flushed")]
    check(len(tails) >= 2, "second transmission did not finish")
    run.expect_line(r"CORVANE_DV_DEVICE .*")
    run.interrupt_service()
    run.wait_service(20)


def case_over_cut_by_transmit(run):
    """A received over cut short by our own transmission: its summary ends with end=reset and
    measures the time from its header to the cut, not 0."""
    check(os.path.exists(RECORDING), "fixture %s missing" % RECORDING)
    mic = run.make_speech("mic", "Breaking in.")
    scenario = [
        "0 command slice 0 tx_select 0 1",
        "200 status slice 0 in_use=1 mode=DSTR tx=1",
        "4500 status interlock state=PTT_REQUESTED source=SW",
        "4500 mic on",
        "6000 status interlock state=UNKEY_REQUESTED",
        "7000 status interlock state=READY",
        "7000 mic off",
    ]
    run.start_sim(scenario, ["--rx-audio", run.recording_24k(), "--rx-negate", "--mic-audio", mic])
    run.start_service()
    ready_line(run)
    line = run.wait_line(r"CORVANE_DSTAR_DIAG event=rx_summary .* end=reset mycall=F1NSR", 40)
    fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
    frames, duration = int(fields["voice_frames"]), int(fields["duration_ms"])
    # The over runs from its header, early in the playback (which starts 0.5 s after the ready
    # line), until the key-up at 4.5 s: over a hundred frames of 20 ms.
    check(frames >= 60, "only %d voice frames before the cut: %r" % (frames, line))
    check(abs(duration - 20 * frames) <= 200,
          "duration_ms=%d for %d voice frames of 20 ms: %r" % (duration, frames, line))
    run.interrupt_service()
    run.wait_service(20)


def summary_fields(line):
    return dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)


def tx_summaries(run):
    return [summary_fields(l) for l in run.service_lines()
            if l.startswith("CORVANE_DSTAR_DIAG event=tx_summary ")]


def check_sigint_exit(run):
    """SIGINT ends the service with code 1 within a few seconds."""
    started = time.time()
    run.interrupt_service()
    rc = run.wait_service(20)
    took = time.time() - started
    print("measured: SIGINT to exit %.2f s" % took)
    check(rc == 1, "exit code %d after SIGINT, expected 1" % rc)
    check(took < 5, "stop took %.1f s" % took)


def check_null_over(run, decoded):
    """The transmit output is a whole over of the station: header, message, voice, end."""
    check(re.search(r'^header .*mycall="N0CALL  " suffix="E2E "', decoded, re.M),
          "transmit output does not decode to the station:\n" + decoded)
    check(re.search(r'^message .*text="Corvane end to end  "', decoded, re.M),
          "no message in the transmit output:\n" + decoded)
    check(re.search(r"^end ", decoded, re.M), "no end pattern in the transmit output:\n" + decoded)


def case_no_dongle(run):
    """No dongle at the configured path: the service still answers every packet (silence on
    receive, null voice frames with header and message on transmit), says why, and SIGINT ends
    it."""
    absent = os.path.join(run.work, "no-such-dongle")
    if run.args.wine:
        absent = "Z:" + absent.replace("/", "\\")
    run.start_sim(TRANSMIT_SCENARIO)
    run.start_service(env={"CORVANE_DV_THUMBDV_SERIAL": absent})
    ready_line(run)
    run.wait_line(r"CORVANE_DSTAR_DIAG event=vocoder_missing attempts=1 missing_ms=\d+ rx=silence "
                  r"tx=null_frames detail=.+", 15)
    run.wait_line(r"CORVANE_DSTAR_DIAG event=tx_summary .* end=tail .*", 30)
    time.sleep(1.5)  # the radio's files are written once a second
    over = tx_summaries(run)[-1]
    frames = int(over["voice_frames"])
    check(frames >= 100, "only %d voice frames: %r" % (frames, over))
    check(int(over["null_frames"]) == int(over["frames_sent"]) and int(over["frames_sent"]) >= frames,
          "every frame sent should be a null frame: %r" % over)
    check_null_over(run, run.decode(os.path.join(run.record, "tx_out.f32"), "--invert"))
    # Receive packets flow from the ready line on, 187.5 a second; each is answered, with silence.
    answered = read_f32(os.path.join(run.record, "rx_out.f32"))
    check(len(answered) >= 3 * 187 * 128, "only %d receive samples answered" % len(answered))
    check(max(abs(x) for x in answered) == 0.0, "receive answers should be silence")
    run.expect_no_line(r"CORVANE_DV_DEVICE state=connected")
    check_sigint_exit(run)
    check(not run.violations(), "protocol violations: %r" % run.violations())


def case_dongle_late(run):
    """The dongle does not answer for its first 5 s (run with --stall-ms 5000): the first over goes
    out with null voice frames, and once the device has connected the next over carries speech."""
    mic = run.make_speech("mic", "The second over carries speech, one two three.")
    second = [
        "9000 status interlock state=PTT_REQUESTED source=SW",
        "9000 mic on",
        "12000 status interlock state=UNKEY_REQUESTED",
        "13200 status interlock state=READY",
        "13200 mic off",
    ]
    run.start_sim(TRANSMIT_SCENARIO + second, ["--mic-audio", mic])
    run.start_service()
    ready_line(run)
    run.wait_line(r"CORVANE_DSTAR_DIAG event=vocoder_missing attempts=1 .*", 15)
    deadline = time.time() + 40
    while len(tx_summaries(run)) < 2 and time.time() < deadline:
        time.sleep(0.2)
    overs = tx_summaries(run)
    check(len(overs) >= 2, "two overs expected, got %r" % overs)
    first, second_over = overs[0], overs[1]
    check(int(first["voice_frames"]) >= 100 and int(first["submit_failures"]) == int(first["voice_frames"]),
          "the first over, without a device, should be all null frames: %r" % first)
    lines = run.service_lines()
    connected = [i for i, l in enumerate(lines) if l == "CORVANE_DV_DEVICE state=connected"]
    ends = [i for i, l in enumerate(lines) if l.startswith("CORVANE_DSTAR_DIAG event=tx_summary ")]
    check(connected and connected[0] < ends[1], "the device never connected before the second over")
    frames = int(second_over["voice_frames"])
    check(frames >= 100 and int(second_over["submit_failures"]) == 0 and
          int(second_over["null_frames"]) * 10 <= frames,
          "the second over should carry the vocoder's frames: %r" % second_over)
    check_sigint_exit(run)


def case_dongle_stall(run):
    """The dongle stops taking bytes for 3 s in the middle of a long over (run with --stall-after
    300 --stall-ms 3000), holding part of a request: answers go on throughout, and the vocoder's
    frames come back within 2 s of the stall's end."""
    mic = run.make_speech("mic", "A long over while the dongle stalls for three seconds. " * 4)
    scenario = [
        "0 command slice 0 tx_select 0 1",
        "200 status slice 0 in_use=1 mode=DSTR tx=1",
        "400 status interlock state=PTT_REQUESTED source=SW",
        "400 mic on",
        "16400 status interlock state=UNKEY_REQUESTED",
        "17600 status interlock state=READY",
        "17600 mic off",
    ]
    run.start_sim(scenario, ["--mic-audio", mic])
    run.start_service()
    ready_line(run)
    run.wait_line(r"CORVANE_DV_DEVICE state=disconnected .*", 20)
    over = summary_fields(run.wait_line(r"CORVANE_DSTAR_DIAG event=tx_summary .* end=tail .*", 40))
    time.sleep(1.5)
    frames, nulls = int(over["voice_frames"]), int(over["null_frames"])
    # Frames are 20 ms: the null ones beyond the 3 s of the stall are the time it took to recover.
    recovery_ms = nulls * 20 - 3000
    print("measured: voice_frames=%d null_frames=%d -> recovery %d ms after the 3 s stall"
          % (frames, nulls, recovery_ms))
    check(frames >= 700, "only %d voice frames: %r" % (frames, over))
    check(recovery_ms <= 2000, "recovery took %d ms after the stall (%r)" % (recovery_ms, over))
    # The radio got an answer to every transmit packet, 187.5 a second for the 16 s keyed.
    answered = read_f32(os.path.join(run.record, "tx_out.f32"))
    check(len(answered) >= 15 * 187 * 128, "only %d transmit samples answered" % len(answered))
    check_sigint_exit(run)
# A radio as it is: two slices, the service's in D-STAR mode and transmit-enabled before the
# service starts (the client names the transmit slice, the radio's long status line says D-STAR),
# another client's slice, and unrelated status at 40 lines per second.
REAL_RADIO = ["--slice", "0:DSTR:tx", "--slice", "1:USB:client=0x3C4D5E6F", "--chatter", "40"]


def case_dstr_at_start(run):
    """The slice is in D-STAR mode before the service starts: seen from the full status line that
    comes at "sub slice all" (mode and tx past its 16th word), the transmission goes out."""
    scenario = [
        "0 command slice 0 tx_select 0 0",
        "1500 status interlock state=PTT_REQUESTED source=SW",
        "1500 mic on",
        "4500 status interlock state=UNKEY_REQUESTED",
        "5700 status interlock state=READY",
        "5700 mic off",
    ]
    transmit_and_check(run, scenario=scenario, sim_options=REAL_RADIO)
    run.expect_line(r"slice 0 is now in DSTR mode")
    run.expect_line(r"slice 0 is the transmit slice")
    run.expect_line(r"D-STAR waveform transmit started")
    run.expect_no_line(r"slice 1 .*")
    events = run.text(os.path.join(run.record, "events.tsv"))
    check(re.search(r"slice-status\tslice 0 words=(6\d|7\d)", events), "no long status line sent")
    run.interrupt_service()
    run.wait_service(20)
    check(not run.violations(), "protocol violations: %r" % run.violations())


def case_host_name(run):
    """--host localhost: the name is resolved once, the command connection and the audio both use
    the address it connected to, and a received over comes through."""
    import fcntl
    # One radio on 127.0.0.1:4992 at a time, across build trees; held until this process ends.
    run.localhost_lock = open("/tmp/corvane-radio-localhost-4992.lock", "a")
    fcntl.flock(run.localhost_lock, fcntl.LOCK_EX)
    print("e2e host_name: radio-sim on 127.0.0.1 (localhost)")
    run.args.addr = "127.0.0.1"
    signal_path = run.make_transmission("over")
    run.start_sim(options=["--rx-audio", signal_path, "--rx-negate"] + REAL_RADIO)
    run.start_service(options=["--host", "localhost"], env={"TALV_RADIO_ADDRESS": ""})
    ready_line(run)
    run.expect_line(r"Traffic Cop: connecting to 127\.0\.0\.1")
    run.expect_line(r"Vita Listener: accepting radio audio from 127\.0\.0\.1, the command "
                    r"connection's address")
    run.wait_command(r"waveform status slice=0 RX=END", 40)
    check(rx_header_report("W1AW", "RX") in run.command_texts(), "no header report")
    run.expect_no_line(r"CORVANE_DV_DIAG rejected_udp_source .*")
    time.sleep(0.5)
    check(len(read_f32(os.path.join(run.record, "rx_out.f32"))) > 24000,
          "the service's answers did not reach the radio's address")
    run.interrupt_service()
    run.wait_service(20)


def case_reorder(run):
    """Swapped, late and repeated packets inside an over, among a real radio's status traffic:
    header, message and RX=END intact, nothing counted lost."""
    signal_path = run.make_transmission("over", frames=126)
    run.start_sim(options=["--rx-audio", signal_path, "--rx-negate", "--impair", "swap:61",
                           "--impair", "late:97:1", "--impair", "duplicate:131"] + REAL_RADIO)
    run.start_service()
    ready_line(run)
    run.wait_command(r"waveform status slice=0 RX=END", 40)
    texts = run.command_texts()
    check(rx_header_report("W1AW", "RX") in texts, "no header report")
    message = "waveform status slice=0 message=" + sanitized("Corvane rx test", 20)
    check(message in texts, "no message report %r" % message)
    summary = run.wait_line(r"CORVANE_DSTAR_DIAG event=rx_summary .*", 10)
    check(" end=end " in summary, "the over did not end with its end pattern: %r" % summary)
    check(" lost_packets=0 " in summary, "losses counted where none were: %r" % summary)
    run.expect_line(r"CORVANE_DSTAR_DIAG vita_input_reordered .*")
    run.expect_line(r"CORVANE_DSTAR_DIAG vita_input_duplicate .*")
    run.expect_no_line(r"CORVANE_DSTAR_DIAG vita_input_gap .*")
    run.interrupt_service()
    run.wait_service(20)


class Terminal:
    """The service's console on a pseudo-terminal; everything it writes is collected."""

    def __init__(self, run):
        import pty
        import threading
        self.master, slave = pty.openpty()
        self.buffer = b""
        self.lock = threading.Lock()
        run.service = subprocess.Popen(run.service_command(["--console"]), env=run.service_env({}),
                                       stdin=slave, stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        self.run = run
        threading.Thread(target=self.reader, daemon=True).start()

    def reader(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.buffer += data
            with open(self.run.service_out, "ab") as f:
                f.write(data)

    def text(self):
        """What the terminal shows, roughly: cursor-forward moves (which the Windows console
        writes for blanks) become blanks, every other control sequence is dropped."""
        with self.lock:
            text = self.buffer.decode("utf-8", "replace").replace("\r", "")
        text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
        return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)

    def wait(self, needle, timeout, count=1):
        deadline = time.time() + timeout
        while self.text().count(needle) < count:
            if time.time() > deadline:
                raise Failure("the console never showed %r (%d times)" % (needle, count))
            time.sleep(0.1)

    def type(self, keys):
        os.write(self.master, keys.encode("latin-1"))

    def find_after(self, pattern, start, timeout):
        """Waits until `pattern` shows in the terminal's text after offset `start`; returns the
        offset where the match ends."""
        regex = re.compile(pattern)
        deadline = time.time() + timeout
        while True:
            found = regex.search(self.text(), start)
            if found:
                return found.end()
            if time.time() > deadline:
                raise Failure("the console never showed %r after %r" % (pattern, self.text()[start - 200:start]))
            time.sleep(0.1)


def case_console(run):
    """The operator console on a terminal: banner, prompt, help, recall, exit."""
    run.start_sim()
    term = Terminal(run)
    term.wait("Type <help> for options", 40)
    term.wait("Waveform -->", 10)
    term.wait("handle = 0x2A3B4C5D", 40)
    term.type("help\r")
    term.wait("help|?        View this menu", 15)
    term.wait("slice <n> tx_select <t>|none 0|1 [owner=N]", 5)
    # A slice command answers in one line: what it did, or why it was refused.
    term.type("slice 0 tx_select none 0\r")
    term.wait("slice 0 controlled; no transmit slice", 10)
    term.type("slice 0 set own_call1=N0CALL\r")
    term.wait("slice 0 set refused: missing destination_rptr=", 10)  # a console wraps at 80
    # A metric line arriving while a half-typed line is on screen: below it the prompt and the
    # partial line are drawn again, and typing goes on where it was.
    term.type("tim")
    typed = term.find_after(r"Waveform -->tim", 0, 10)
    metric = term.find_after(r"CORVANE_DV_METRIC v=2 ", typed, 15)
    redrawn = term.find_after(r"Waveform -->tim", metric, 5)
    # Only the rest of the metric line lies between (a console wraps it at 80 columns).
    between = term.text()[metric:redrawn - len("Waveform -->tim")].replace("\n", "")
    check(re.fullmatch(r"[ -~]*capture_drops=\d+", between) is not None,
          "more than the metric line before the redrawn prompt: %r" % between)
    term.type("e\r")
    term.wait("CMD Received = 'time'", 10)
    term.type("\x1b[A")
    time.sleep(0.5)
    term.type("\r")
    term.wait("CMD Received = 'time'", 10, count=2)
    term.type("exit\r")
    rc = run.wait_service(20)
    check(rc == 0, "exit code %d after exit, expected 0" % rc)
    term.wait("73 de WaveForm !!!", 5)


CASES = {
    "console": case_console,
    "register": case_register,
    "refused": case_refused,
    "closed": stop_case(["--close-at", "13"], "TCP API write failed", timeout=40),
    "reset": stop_case(["--reset-at", "13"], "TCP API write failed", timeout=40),
    "closed_registering": stop_case(["--close-at", "3"], "register mode failed", ready=False),
    "create_refused": stop_case(["--answer-code", "2=50000016"], "register mode failed", ready=False),
    "setting_refused": stop_case(["--answer-code", "6=50000016"], "register mode failed", ready=False),
    "udpport_unanswered": stop_case(["--no-answer", "10"], "register mode failed", ready=False),
    "missing_stream_ids": stop_case(["--create-response", "0|rx_stream_in_id=0x1 tx_stream_in_id=0x2"],
                                    "register mode failed", ready=False),
    "radio_commands": case_radio_commands,
    "foreign_packets": case_foreign_packets,
    "receive": case_receive,
    "recording": case_recording,
    "receive_offset_drift": case_receive_offset_drift,
    "receive_offset_full": case_receive_offset_full,
    "receive_plain_chain": case_receive_plain_chain,
    "transmit": case_transmit,
    "echo": case_echo,
    "loss_1": loss_case("1500 udp drop 1", r"CORVANE_DV_METRIC v=2 .* vita_gaps=1 .*"),
    "loss_3": loss_case("1500 udp drop 3", r"CORVANE_DV_METRIC v=2 .* vita_gaps=3 .*"),
    "duplicate": loss_case("1500 udp duplicate 1", r"CORVANE_DSTAR_DIAG vita_input_duplicate .*"),
    "swap": loss_case("1500 udp swap", r"CORVANE_DSTAR_DIAG vita_input_reordered .*"),
    # 187 or 188 packets lost: the 4-bit packet count alone would see 11 or 12 of them, the
    # timestamps give the whole number.
    "stall": loss_case("1500 udp stall 1000", r"CORVANE_DSTAR_DIAG vita_input_gap .* missing=18[78] .*"),
    # A second of packets at once: the queue absorbs the backlog and the over goes on (how deep the
    # queue gets depends on how fast the system delivers the datagrams, so it is not checked).
    "burst": loss_case("1500 udp burst 1000", None),
    "dongle_replug": case_dongle_replug,
    "over_cut_by_transmit": case_over_cut_by_transmit,
    "no_dongle": case_no_dongle,
    "dongle_late": case_dongle_late,
    "dongle_stall": case_dongle_stall,
    "dstr_at_start": case_dstr_at_start,
    "host_name": case_host_name,
    "reorder": case_reorder,
}

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stalls  # noqa: E402  (cases that stall what surrounds the service)
CASES.update(e2e_stalls.cases(sys.modules[__name__]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--service", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--tools", required=True)
    parser.add_argument("--addr", default="", help="default: a free loopback address of the run's own")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not args.addr:
        try:
            args.addr = loopback.pick("e2e_" + args.case, tcp_port=4992, udp_port=4991)
        except OSError as error:
            print("FAILED %s: set-up: %s" % (args.case, error))
            return 1
    run = Run(args)
    try:
        CASES[args.case](run)
    except Failure as failure:
        run.stop_all()
        print("FAILED %s: %s" % (args.case, failure))
        for name, path in (("service", run.service_out), ("radio-sim", run.sim_out)):
            text = run.text(path)
            print("---- %s output (last 80 lines) ----" % name)
            print("\n".join(text.split("\n")[-80:]))
        print("---- commands the radio got (last 40) ----")
        for c in run.commands()[-40:]:
            print("%d\t%.3f\t%s" % c)
        return 1
    finally:
        run.stop_all()
    print("passed %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
