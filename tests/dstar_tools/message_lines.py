#!/usr/bin/env python3
"""dstar-decode's message lines say which receptions the service would report (confirmed=).

Usage: message_lines.py ENCODER DECODER SCRATCH_DIR [EMULATOR...]

Each case encodes one transmission, makes the slow data of some message superframes faint (right
but weak bits) or faintly wrong (a character turned into another, weak), decodes it and compares
every message line's quality, confirmed= and confirmed_text= with the table.
"""
import os
import re
import struct
import subprocess
import sys

ENCODER, DECODER, SCRATCH = sys.argv[1:4]
EMULATOR = sys.argv[4:]

MESSAGE = "Message vote test"
RIGHT = MESSAGE.ljust(20)
PREAMBLE_BITS = 1200  # --preamble-ms 250
HEADER_BITS = 15 + 660
SAMPLES_PER_BIT = 5

# Damage to the slow data of one message superframe: (frame in the superframe, first bit, last bit
# + 1, scale of those samples). A tenth of the level keeps the bits right but weak; a faint
# negative copy turns a few bits of one character over.
WEAK = (3, 73, 95, 0.1)
WRONG_8 = (4, 82, 86, -0.15)   # character 8 (second half of block 2)
WRONG_13 = (6, 82, 86, -0.15)  # character 13 (block 3)
WRONG_18 = (8, 82, 86, -0.15)  # character 18 (block 4)

# (why, frames, damage per message superframe 0, 2, 4 ..., decoder options,
#  expected lines as (quality, text is right, confirmed, confirmed_text or None))
CASES = [
    ("one weak reception: not confirmed", 42, [WEAK], [],
     [("weak", True, 0, None)]),
    ("two weak receptions that agree: the second is confirmed", 63, [WEAK, WEAK], [],
     [("weak", True, 0, None), ("weak", True, 1, None)]),
    ("a wrong weak reception, then a clean one", 63, [WRONG_8, None], [],
     [("weak", False, 0, None), ("clean", True, 1, None)]),
    ("three wrong weak receptions: the majority of the third gives the right text", 105,
     [WRONG_8, WRONG_13, WRONG_18], [],
     [("weak", False, 0, None), ("weak", False, 0, None), ("weak", False, 1, RIGHT)]),
    ("the plain chain: every message confirmed", 42, [WEAK], ["--plain-chain"],
     [("unknown", True, 1, None)]),
]

LINE = re.compile(r'^message t=\S+ text="(.*)" quality=(\w+) .*confirmed=([01])'
                  r'(?: confirmed_text="(.*)")? polarity=\w+$')


def read_f32(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack("<%df" % (len(data) // 4), data))


def write_f32(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))


def sample_of(frame, bit):
    return (PREAMBLE_BITS + HEADER_BITS + 96 * frame + bit) * SAMPLES_PER_BIT


def main():
    os.makedirs(SCRATCH, exist_ok=True)
    failures = 0
    for number, (why, frames, damage, options, expected) in enumerate(CASES):
        clean = os.path.join(SCRATCH, "over%d.f32" % frames)
        subprocess.run(EMULATOR + [ENCODER, "--mycall", "N0CALL", "--message", MESSAGE,
                                   "--frames", str(frames), "--preamble-ms", "250", clean],
                       check=True, stdout=subprocess.DEVNULL)
        samples = read_f32(clean)
        for superframe, d in enumerate(damage):
            if d is None:
                continue
            frame, first, end, scale = d
            for i in range(sample_of(42 * superframe + frame, first),
                           sample_of(42 * superframe + frame, end)):
                samples[i] *= scale
        path = os.path.join(SCRATCH, "case%d.f32" % number)
        write_f32(path, samples)
        out = subprocess.run(EMULATOR + [DECODER] + options + [path], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")
        lines = [l for l in out.replace("\r", "").split("\n") if l.startswith("message ")]
        got = []
        for l in lines:
            m = LINE.match(l)
            if not m:
                got.append(("unparsed: " + l,))
                continue
            got.append((m.group(2), m.group(1) == RIGHT, int(m.group(3)), m.group(4)))
        if got != expected:
            failures += 1
            print("FAIL: %s\n  expected %r\n  got      %r\n  lines:\n    %s"
                  % (why, expected, got, "\n    ".join(lines)))
        else:
            print("ok: %s" % why)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
