#!/usr/bin/env python3
"""WAV files through the D-STAR tools: dstar-encode writes one when its output ends in .wav,
sox converts it to the usual kinds (16-bit, float, 48 kHz, stereo), and dstar-decode must find the
same transmission in each as in the raw samples; the rate comes from the header unless --rate
overrides it; only the left channel is read; a rate it cannot read is refused with a hint.

Usage: wav_files.py ENCODER DECODER SCRATCH_DIR FIXTURE_DIR [EMULATOR...]
With EMULATOR (the Windows build under Wine) the tools run through it; sox runs natively.
"""
import os
import subprocess
import sys

ENCODER, DECODER, SCRATCH, FIXTURES = sys.argv[1:5]
EMULATOR = sys.argv[5:]
os.makedirs(SCRATCH, exist_ok=True)
failures = []


def path(name):
    return os.path.join(SCRATCH, name)


def tool(program, args, stdin=None):
    proc = subprocess.run(EMULATOR + [program] + args, stdin=stdin or subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    out = proc.stdout.decode("utf-8", "replace").replace("\r", "")
    err = proc.stderr.decode("utf-8", "replace").replace("\r", "")
    return proc.returncode, out, err


def sox(args):
    subprocess.run(["sox"] + args, check=True, stderr=subprocess.DEVNULL)


def events(out):
    """The event lines without their times (a 48 kHz file's decimator shifts them a little)."""
    kept = []
    for line in out.splitlines():
        words = [w for w in line.split(" ") if not w.startswith("t=") and not w.startswith("seconds=")]
        kept.append(" ".join(words))
    return kept


STATION = ["--mycall", "N0WAV", "--suffix", "W", "--message", "WAV file test", "--frames", "63",
           "--invert", "0"]
code, _, err = tool(ENCODER, STATION + [path("tx.f32")])
assert code == 0, err
code, _, err = tool(ENCODER, STATION + [path("tx.wav")])
assert code == 0, err

# The encoder's WAV holds exactly the raw samples after a 58-byte float header sox accepts.
raw = open(path("tx.f32"), "rb").read()
wav = open(path("tx.wav"), "rb").read()
if wav[:4] != b"RIFF" or wav[8:12] != b"WAVE" or wav[-len(raw):] != raw or len(wav) != len(raw) + 58:
    failures.append("dstar-encode tx.wav: not the raw samples behind a 58-byte header")
info = subprocess.run(["soxi", path("tx.wav")], stdout=subprocess.PIPE, text=True).stdout
for want in ("Sample Rate    : 24000", "Channels       : 1", "Sample Encoding: 32-bit Floating Point PCM"):
    if want not in info:
        failures.append("soxi tx.wav: no line %r in\n%s" % (want, info))

code, out, err = tool(DECODER, [path("tx.f32")])
assert code == 0, err
reference = events(out)
assert any(line.startswith("message text=\"WAV file test") for line in reference), out

# Files sox makes from the encoder's WAV: (name, sox output options, extra effects).
SOX_CASES = [
    ("pcm16-24k", ["-e", "signed-integer", "-b", "16"], []),
    ("float-48k", ["-r", "48000"], []),
    ("pcm16-48k", ["-e", "signed-integer", "-b", "16", "-r", "48000"], []),
    ("pcm24-24k", ["-e", "signed-integer", "-b", "24"], []),
    ("stereo-left", ["-e", "signed-integer", "-b", "16", "-c", "2"], ["remix", "1", "0"]),
]
for name, options, effects in SOX_CASES:
    out_path = path(name + ".wav")
    sox([path("tx.wav")] + options + [out_path] + effects)
    code, out, err = tool(DECODER, [out_path])
    if code != 0:
        failures.append("%s: exit %d: %s" % (name, code, err))
        continue
    got = events(out)
    # Same events; a 16-bit or resampled file may differ in soft values, so compare what was found.
    for want in reference:
        kind = want.split(" ")[0]
        if kind in ("header", "message", "end") and want not in got:
            failures.append("%s: no line %r in\n%s" % (name, want, out))

# Through standard input too, a WAV is recognised by its header.
with open(path("pcm16-48k.wav"), "rb") as stdin:
    code, out, err = tool(DECODER, ["-"], stdin=stdin)
if code != 0 or not any(l.startswith("message ") for l in out.splitlines()):
    failures.append("pcm16-48k.wav on standard input: exit %d\n%s%s" % (code, out, err))

# Only the left channel is read: the signal on the right alone is not found.
sox([path("tx.wav"), "-c", "2", path("stereo-right.wav"), "remix", "0", "1"])
code, out, err = tool(DECODER, [path("stereo-right.wav")])
if code != 1:
    failures.append("stereo-right.wav: exit %d, not 1 (the left channel is silent)\n%s" % (code, out))

# A rate other than 24000/48000 is refused with a hint; --rate overrides the header.
sox([path("tx.wav"), "-r", "44100", path("44k.wav")])
code, out, err = tool(DECODER, [path("44k.wav")])
if code != 2 or "runs at 44100 samples/s" not in err or "--rate" not in err:
    failures.append("44k.wav: exit %d, stderr %r" % (code, err))
sox([path("tx.wav"), "-r", "48000", path("48k.wav")])
with open(path("48k.wav"), "rb") as f:
    data = bytearray(f.read())
data[24:28] = (44100).to_bytes(4, "little")  # a header whose rate is wrong
open(path("48k-says-44k.wav"), "wb").write(bytes(data))
code, out, err = tool(DECODER, ["--rate", "48000", path("48k-says-44k.wav")])
if code != 0 or 'text="WAV file test' not in out:
    failures.append("--rate 48000 over a header saying 44100: exit %d\n%s%s" % (code, out, err))
# --rate 24000 over a 48 kHz header reads it at the wrong rate: nothing found.
code, out, err = tool(DECODER, ["--rate", "24000", path("48k.wav")])
if code != 1:
    failures.append("--rate 24000 over a 48 kHz file: exit %d, not 1" % code)
# --format s16le over a float WAV reads its bytes as 16-bit: nothing found.
code, out, err = tool(DECODER, ["--format", "s16le", path("tx.wav")])
if code != 1:
    failures.append("--format s16le over a float WAV: exit %d, not 1" % code)

# A WAV in a format the decoder does not read names the reason.
sox([path("tx.wav"), "-e", "a-law", path("alaw.wav")])
code, out, err = tool(DECODER, [path("alaw.wav")])
if code != 2 or "format tag 6" not in err:
    failures.append("alaw.wav: exit %d, stderr %r" % (code, err))

# The recorded fixture as a 16-bit 48 kHz WAV decodes to its known header.
sox(["-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1",
     os.path.join(FIXTURES, "dstar_f1zil_1.dis"), path("fixture.wav")])
code, out, err = tool(DECODER, [path("fixture.wav")])
if code != 0 or 'mycall="F1NSR   " suffix="ID51"' not in out or "YANNICK ST RAPHAEL" not in out:
    failures.append("fixture.wav: exit %d\n%s%s" % (code, out, err))

for f in failures:
    print("FAIL:", f)
print("wav_files: %d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
