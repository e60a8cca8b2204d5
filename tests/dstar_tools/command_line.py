#!/usr/bin/env python3
"""What a user sees when running dstar-decode and dstar-encode by hand with a mistake.

Usage: command_line.py ENCODER DECODER SCRATCH_DIR [EMULATOR...]

Each case runs one tool and checks its exit code and one line of its output (the first line of
standard error, or a line anywhere in the stream). With EMULATOR (the Windows build under Wine)
the tools run through it; paths are then Unix paths, which Wine maps to drive Z:.
"""
import os
import pty
import subprocess
import sys

ENCODER, DECODER, SCRATCH = sys.argv[1:4]
EMULATOR = sys.argv[4:]
UNDER_WINE = bool(EMULATOR)

MAX_AMBE_BYTES = 180000 * 9
HINT = ("dstar-decode: no D-STAR signal found; is the sample rate (--rate) or format (--format) "
        "right?")
USAGE = "usage: dstar-decode [--invert | --no-invert] [--no-late-entry] [--rate 24000|48000]"


def scratch(name):
    return os.path.join(SCRATCH, name)


def make_files():
    os.makedirs(SCRATCH, exist_ok=True)
    os.makedirs(scratch("a-folder"), exist_ok=True)
    sizes = {"silence.f32": 96000, "odd1.f32": 4001, "odd2.f32": 4002, "ambe10.bin": 10,
             "ambe-over.bin": MAX_AMBE_BYTES + 9, "ambe-cap.bin": MAX_AMBE_BYTES}
    for name, size in sizes.items():
        path = scratch(name)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            with open(path, "wb") as f:
                f.write(bytes(size))
    # WAV headers that are valid but wide: 16384 channels of 16-bit PCM (32768-byte frames) and
    # 32768 channels of 8-bit PCM; read as f32le or s16le a frame would be 65536 bytes.
    for name, channels, bits in (("wide16.wav", 16384, 16), ("wide8.wav", 32768, 8)):
        with open(scratch(name), "wb") as f:
            f.write(wav_header(channels, bits, 4 * 65536) + bytes(4 * 65536))
    for name in ("missing.f32", "missing.bin"):
        if os.path.exists(scratch(name)):
            os.unlink(scratch(name))


def wav_header(channels, bits, data_bytes):
    """A PCM WAV header at 24000 frames/s for data_bytes of samples."""
    block = channels * bits // 8
    fmt = (b"fmt " + (16).to_bytes(4, "little") + (1).to_bytes(2, "little") +
           channels.to_bytes(2, "little") + (24000).to_bytes(4, "little") +
           (24000 * block).to_bytes(4, "little") + block.to_bytes(2, "little") +
           bits.to_bytes(2, "little"))
    body = b"WAVE" + fmt + b"data" + data_bytes.to_bytes(4, "little")
    return b"RIFF" + (len(body) + data_bytes).to_bytes(4, "little") + body


def run(program, args, stdin=None, timeout=120):
    """Runs the tool; returns (exit code, stdout bytes, stderr text without CRs). A tool still
    running after `timeout` seconds (waiting for input it should not wait for) is killed and
    reported with exit code -1."""
    command = EMULATOR + [program] + args
    try:
        proc = subprocess.run(command, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, b"", "(still running after %d s)" % timeout
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace").replace("\r", "")


def on_terminal(program, args):
    """Runs the tool with a pseudo-terminal as standard input."""
    master, slave = pty.openpty()
    try:
        with os.fdopen(slave, "rb", buffering=0, closefd=False) as stdin:
            return run(program, args, stdin=stdin, timeout=30)
    finally:
        os.close(slave)
        os.close(master)


def lines(text):
    return text.replace("\r", "").splitlines()


S = scratch
ENC_OK = ["--mycall", "N0CALL", "--frames", "2"]

# (tool, arguments, expected exit code, where ("first" line of stderr, "err" or "out": any line),
#  expected line, why)
# The lines are what the user reads; Wine's C runtime has the same texts for these errors.
CASES = [
    # dstar-decode: command line
    ("dec", ["--rate", "44100", S("silence.f32")], 2, "first",
     "dstar-decode: --rate takes 24000 or 48000: 44100", "unsupported rate"),
    ("dec", ["--rate"], 2, "first", "dstar-decode: --rate takes 24000 or 48000",
     "rate without a value"),
    ("dec", ["--format", "s24le", S("silence.f32")], 2, "first",
     "dstar-decode: --format takes f32le or s16le: s24le", "unknown format"),
    ("dec", ["--frobnicate"], 2, "first", "dstar-decode: unknown option: --frobnicate",
     "unknown option"),
    ("dec", ["--frobnicate"], 2, "err", USAGE, "an unknown option shows the usage"),
    ("dec", [S("silence.f32"), S("odd1.f32")], 2, "first",
     "dstar-decode: more than one input: " + S("odd1.f32"), "two inputs"),
    ("dec", ["--invert", "--no-invert", S("silence.f32")], 2, "first",
     "dstar-decode: --invert and --no-invert exclude each other", "both polarities forced"),
    ("dec", ["--help"], 0, "out", USAGE, "--help prints the usage"),
    ("dec", ["-h"], 0, "out",
     "  --no-invert       take the audio as it is", "-h explains the polarity options"),
    # dstar-decode: input
    ("dec", [S("missing.f32")], 2, "first",
     "dstar-decode: cannot open " + S("missing.f32") + ": No such file or directory",
     "missing file"),
    ("dec", [S("a-folder")], 2, "first",
     "dstar-decode: cannot read " + S("a-folder") + ": is a directory", "a directory"),
    ("dec", [S("odd1.f32")], 2, "first",
     "dstar-decode: " + S("odd1.f32") + ": byte count is not a multiple of 4 (1 byte left over)",
     "one byte too many"),
    ("dec", [S("odd2.f32")], 2, "first",
     "dstar-decode: " + S("odd2.f32") + ": byte count is not a multiple of 4 (2 bytes left over)",
     "two bytes too many"),
    ("dec", ["--format", "s16le", S("odd1.f32")], 2, "first",
     "dstar-decode: " + S("odd1.f32") + ": byte count is not a multiple of 2 (1 byte left over)",
     "odd byte count of 16-bit samples"),
    ("dec", ["--format", "f32le", S("wide16.wav")], 2, "first",
     "dstar-decode: " + S("wide16.wav") + ": 16384 channels of 32-bit samples (--format) make "
     "frames of 65536 bytes; at most 65535 are read", "--format widens a WAV frame past 16 bits"),
    ("dec", ["--format", "s16le", S("wide8.wav")], 2, "first",
     "dstar-decode: " + S("wide8.wav") + ": 32768 channels of 16-bit samples (--format) make "
     "frames of 65536 bytes; at most 65535 are read", "--format s16le doubles 8-bit frames"),
    ("dec", [S("silence.f32")], 1, "first", HINT, "nothing found: exit 1 with a hint"),
    ("dec", [S("silence.f32")], 1, "out",
     "summary seconds=1.000 voice_frames=0 sync_exact=0 sync_errors=0 sync_early=0 sync_late=0 "
     "sync_missed=0 sync_lost=0 headers=0 headers_rf=0 headers_slowdata=0 messages=0 ends=0 "
     "polarity=none", "nothing found: the summary says polarity=none"),
    ("dec", ["--no-invert", S("silence.f32")], 1, "err",
     "dstar-decode: only the normal polarity was tried (--no-invert); without it both are tried",
     "nothing found with a forced polarity"),
    # dstar-encode: command line
    ("enc", [], 2, "first", "dstar-encode: --mycall is required", "no call sign"),
    ("enc", ["--mycall", "N0CALL"], 2, "first",
     "dstar-encode: no output given (a file name, or - for standard output)", "no output"),
    ("enc", ["--mycall", "N0CALL", "--frames", "180001", S("x.f32")], 2, "first",
     "dstar-encode: --frames must be 0...180000 (voice frames): 180001", "too many frames"),
    ("enc", ["--mycall", "N0CALL", "--frames", "-1", S("x.f32")], 2, "first",
     "dstar-encode: --frames must be 0...180000 (voice frames): -1", "negative frames"),
    ("enc", ["--mycall", "N0CALL", "--preamble-ms", "abc", S("x.f32")], 2, "first",
     "dstar-encode: --preamble-ms must be 14...1000 (milliseconds): abc", "preamble not a number"),
    ("enc", ENC_OK + ["--preamble-ms", "5", S("x.f32")], 0, "first",
     "dstar-encode: --preamble-ms 5 is outside 14...1000; clamped to 14", "short preamble clamped"),
    ("enc", ENC_OK + ["--preamble-ms", "2000", S("x.f32")], 0, "first",
     "dstar-encode: --preamble-ms 2000 is outside 14...1000; clamped to 1000",
     "long preamble clamped"),
    ("enc", ENC_OK + ["--preamble-ms", "99999999999999999999999", S("x.f32")], 0, "first",
     "dstar-encode: --preamble-ms 99999999999999999999999 is outside 14...1000; clamped to 1000",
     "preamble beyond 64 bits clamped, not refused as not a number"),
    ("enc", ["--mycall", "N0CALL", "--invert", "2", S("x.f32")], 2, "first",
     "dstar-encode: --invert must be 0 or 1: 2", "bad polarity"),
    ("enc", ["--mycall", "N0", S("x.f32")], 2, "first",
     "dstar-encode: --mycall \"N0\" rejected: too short (3 to 8 characters)",
     "short call sign: the reason, no result code"),
    ("enc", ["--mycall", "N0CALL", "--message", "a|b", S("x.f32")], 2, "first",
     "dstar-encode: --message \"a|b\" rejected: only characters 0x20 to 0x7E except '|' are "
     "allowed", "bad message character"),
    ("enc", ["--help"], 0, "out",
     "  --invert 0|1       output polarity. The default is inverted, as the service transmits",
     "--help states the output polarity"),
    ("enc", ["-h"], 0, "out",
     "                     radio's receiver delivers (dstar-decode --no-invert reads it)",
     "-h says how to get a receiver's view"),
    # dstar-encode: files
    ("enc", ["--mycall", "N0CALL", "--ambe", S("ambe-over.bin"), S("x.f32")], 2, "first",
     "dstar-encode: " + S("ambe-over.bin") + " holds more than 180000 frames (1620000 bytes); "
     "give at most one hour of AMBE frames", "AMBE file past the frame cap"),
    ("enc", ["--mycall", "N0CALL", "--ambe", S("ambe10.bin"), S("x.f32")], 2, "first",
     "dstar-encode: " + S("ambe10.bin") + ": 10 bytes is not a whole number of 9-byte frames",
     "partial AMBE frame"),
    ("enc", ["--mycall", "N0CALL", "--ambe", S("a-folder"), S("x.f32")], 2, "first",
     "dstar-encode: cannot read " + S("a-folder") + ": is a directory", "AMBE from a directory"),
    ("enc", ["--mycall", "N0CALL", "--ambe", S("missing.bin"), S("x.f32")], 2, "first",
     "dstar-encode: cannot open " + S("missing.bin") + ": No such file or directory",
     "missing AMBE file"),
    ("enc", ENC_OK + [S("missing-folder/x.f32")], 2, "first",
     "dstar-encode: cannot create " + S("missing-folder/x.f32") + ": No such file or directory",
     "output in a missing folder"),
]
if not UNDER_WINE:
    CASES.append(("enc", ["--mycall", "N0CALL", "--ambe", "/dev/zero", S("x.f32")], 2, "first",
                  "dstar-encode: /dev/zero holds more than 180000 frames (1620000 bytes); give at "
                  "most one hour of AMBE frames", "an endless device stops at the cap"))


def check_case(case):
    tool, args, code, where, line, why = case
    got_code, out, err = run(ENCODER if tool == "enc" else DECODER, args)
    problems = []
    if got_code != code:
        problems.append("exit code %d, not %d" % (got_code, code))
    err_lines = lines(err)
    if where == "first":
        first = err_lines[0] if err_lines else "(nothing)"
        if first != line:
            problems.append("first line of standard error is\n    %s\n  not\n    %s" % (first, line))
    else:
        stream = err_lines if where == "err" else lines(out.decode("utf-8", "replace"))
        if line not in stream:
            problems.append("no line\n    %s\n  in standard %s:\n    %s"
                            % (line, "error" if where == "err" else "output",
                               "\n    ".join(stream)))
    return problems


def check_special():
    """Cases that need more than one run or a terminal: (why, problems)."""
    results = []
    # The AMBE cap itself is accepted.
    code, _, err = run(ENCODER, ["--mycall", "N0CALL", "--frames", "0", "--ambe",
                                 S("ambe-cap.bin"), S("cap.f32")])
    results.append(("an AMBE file of exactly 180000 frames is read",
                    [] if code == 0 else ["exit code %d: %s" % (code, err)]))
    # "-" writes the same bytes to standard output as to a file (binary, no line-end changes).
    code_file, _, _ = run(ENCODER, ENC_OK + [S("file.f32")])
    code_pipe, piped, err = run(ENCODER, ENC_OK + ["-"])
    with open(S("file.f32"), "rb") as f:
        written = f.read()
    problems = []
    if code_file != 0 or code_pipe != 0:
        problems.append("exit codes %d (file) and %d (\"-\"): %s" % (code_file, code_pipe, err))
    if piped != written or not written:
        problems.append("standard output has %d bytes, the file %d, and they differ"
                        % (len(piped), len(written)))
    results.append(("\"-\" is standard output", problems))
    # The decoder reads "-" in binary: the encoder's audio decodes the same from a pipe.
    with open(S("file.f32"), "rb") as f:
        code, out, err = run(DECODER, ["-"], stdin=f)
    summary = [l for l in lines(out.decode()) if l.startswith("summary ")]
    problems = [] if code == 0 and summary and " headers_rf=1 " in summary[0] else [
        "exit code %d, summary %s, %s" % (code, summary, err)]
    results.append(("the decoder reads \"-\" as binary standard input", problems))
    # A terminal as standard input (under Wine: a console) with no input named.
    for args, why in (([], "no arguments"), (["--invert"], "only options")):
        code, out, err = on_terminal(DECODER, args)
        results.append(("%s at a terminal: the usage, not a wait for input" % why,
                        [] if code == 2 and lines(err)[:1] == [USAGE] else
                        ["exit code %d: %s" % (code, err)]))
    # No input named and standard input not a terminal: standard input is read.
    code, out, err = run(DECODER, [], stdin=open(S("silence.f32"), "rb"))
    results.append(("no input named, audio piped in: it is decoded",
                    [] if code == 1 and lines(err)[:1] == [HINT] else
                    ["exit code %d: %s" % (code, err)]))
    return results


def main():
    make_files()
    failures = 0
    for case in CASES:
        problems = check_case(case)
        if problems:
            failures += 1
            tool = "dstar-encode" if case[0] == "enc" else "dstar-decode"
            print("FAIL: %s (%s %s):\n  %s" % (case[5], tool, " ".join(case[1]),
                                              "\n  ".join(problems)))
    for why, problems in check_special():
        if problems:
            failures += 1
            print("FAIL: %s:\n  %s" % (why, "\n  ".join(problems)))
    if failures:
        print("%d of the cases failed" % failures)
        return 1
    print("dstar tools command line: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
