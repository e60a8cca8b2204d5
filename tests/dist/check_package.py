#!/usr/bin/env python3
"""The Windows package as a user gets it: scripts/make-dist packs the Windows build; the zip must
be named for the version, hold exactly the shipped files with true SHA256SUMS, programs without
debug information (kept apart, linked by name) and version resources of the same version; then,
unpacked into a fresh Wine prefix, each program's --help, the service's --version and the
updater's version line, a probe of the virtual dongle
on a COM port, a decode of the recorded fixture and of a WAV the packaged encoder wrote, and one
update of a temporary install folder.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

ap = argparse.ArgumentParser()
for name in ("root", "build", "version", "scratch", "fixture", "client"):
    ap.add_argument("--" + name, required=True)
args = ap.parse_args()

failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what, flush=True)


def run(command, env=None, timeout=300):
    try:
        proc = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, "", "(still running after %d s)" % timeout
    clean = lambda b: b.decode("utf-8", "replace").replace("\r", "")
    return proc.returncode, clean(proc.stdout), clean(proc.stderr)


# 1. Pack.
shutil.rmtree(args.scratch, ignore_errors=True)
out = os.path.join(args.scratch, "dist")
code, text, err = run(["sh", os.path.join(args.root, "scripts/make-dist"), args.build, out])
print(text + err, end="")
name = "corvane-dv-%s-win64" % args.version
zip_path = os.path.join(out, name + ".zip")
if code != 0 or not os.path.isfile(zip_path):
    fail("make-dist: exit %d, no %s" % (code, zip_path))
    sys.exit(1)
print("zip %s: %d bytes" % (os.path.basename(zip_path), os.path.getsize(zip_path)))

# 2. Contents: exactly these files, under one folder named like the zip.
PROGRAMS = ["corvane-dv-waveform.exe", "CorvaneSDRUpdater.exe", "dstar-decode.exe", "dstar-encode.exe"]
EXPECTED = sorted([name + "/" + f for f in PROGRAMS + ["README.txt", "SHA256SUMS",
                   "licenses/README.txt", "licenses/gcc-runtime.txt", "licenses/mingw-w64-runtime.txt"]])
unpacked = os.path.join(args.scratch, "unpacked")
with zipfile.ZipFile(zip_path) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    if names != EXPECTED:
        fail("zip entries %s, not %s" % (names, EXPECTED))
    z.extractall(unpacked)
package = os.path.join(unpacked, name)

# 3. SHA256SUMS: every other file once, with its true hash.
listed = {}
for line in open(os.path.join(package, "SHA256SUMS"), encoding="ascii").read().splitlines():
    m = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
    if not m:
        fail("SHA256SUMS line %r" % line)
        continue
    listed[m.group(2)] = m.group(1)
others = sorted(n[len(name) + 1:] for n in EXPECTED if not n.endswith("SHA256SUMS"))
if sorted(listed) != others:
    fail("SHA256SUMS lists %s, not %s" % (sorted(listed), others))
for f, digest in listed.items():
    path = os.path.join(package, f)
    if os.path.isfile(path) and hashlib.sha256(open(path, "rb").read()).hexdigest() != digest:
        fail("SHA256SUMS: wrong hash for %s" % f)

# The readme is Windows text naming the version.
readme = open(os.path.join(package, "README.txt"), "rb").read()
if b"\n" in readme.replace(b"\r\n", b"") or b"@VERSION@" in readme or args.version.encode() not in readme:
    fail("README.txt: not CRLF text with the version filled in")


# 4. Sections and version resources, read from the PE files themselves.
def pe_sections(data):
    """Section names (long names resolved through the string table) and their file ranges."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    count, _, symtab, nsyms, optsize = struct.unpack_from("<HIIIH", data, pe + 6)
    strtab = symtab + nsyms * 18
    sections = {}
    at = pe + 24 + optsize
    for i in range(count):
        raw = data[at + 40 * i: at + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace")
        if raw.startswith("/"):
            offset = strtab + int(raw[1:])
            raw = data[offset:data.index(b"\0", offset)].decode("ascii", "replace")
        size, pointer = struct.unpack_from("<II", data, at + 40 * i + 16)
        sections[raw] = (pointer, size)
    return sections


def fixed_version(data):
    """(file version, product version) of the VS_FIXEDFILEINFO, as 'a.b.c.d'."""
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    fms, fls, pms, pls = struct.unpack_from("<IIII", data, at + 8)
    text = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return text(fms, fls), text(pms, pls)


def string_value(data, key):
    """A StringFileInfo value: UTF-16 key, NUL, padding to 4 bytes, UTF-16 value."""
    needle = (key + "\0").encode("utf-16-le")
    at = data.find(needle)
    if at < 0:
        return None
    at += len(needle)
    while at % 4:
        at += 1
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


debug_dir = os.path.join(out, "debug-" + args.version)
for program in PROGRAMS:
    data = open(os.path.join(package, program), "rb").read()
    sections = pe_sections(data)
    if sections is None:
        fail("%s: not a PE file" % program)
        continue
    debug = [s for s in sections if s.startswith(".debug")]
    if debug:
        fail("%s: ships debug sections %s" % (program, debug))
    link = sections.get(".gnu_debuglink")
    if not link or not data[link[0]:link[0] + link[1]].startswith((program + ".debug\0").encode()):
        fail("%s: no debug link to %s.debug" % (program, program))
    kept = os.path.join(debug_dir, program + ".debug")
    kept_sections = pe_sections(open(kept, "rb").read()) if os.path.isfile(kept) else None
    if not kept_sections or ".debug_info" not in kept_sections:
        fail("%s: the debug information was not kept apart in %s" % (program, kept))
    if program in ("corvane-dv-waveform.exe", "CorvaneSDRUpdater.exe"):
        four = args.version + ".0"
        if fixed_version(data) != (four, four):
            fail("%s: fixed version %s, not %s" % (program, fixed_version(data), four))
        for key in ("FileVersion", "ProductVersion"):
            if string_value(data, key) != args.version:
                fail("%s: %s %r, not %r" % (program, key, string_value(data, key), args.version))
        if string_value(data, "OriginalFilename") != program:
            fail("%s: OriginalFilename %r" % (program, string_value(data, "OriginalFilename")))

# 5. A fresh Wine prefix; the programs run from the unpacked folder.
prefix = os.path.join(args.scratch, "prefix")
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
wine = os.path.join(args.root, "scripts/wine-run")
code, text, err = run(["/usr/lib/wine/wine64", "wineboot", "-i"], env=env, timeout=900)
if code != 0:
    fail("wineboot in a fresh prefix: exit %d %s" % (code, err[-500:]))
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    sys.exit(1)
exe = lambda program: os.path.join(package, program)

try:
    HELP = [("corvane-dv-waveform.exe", "--help", "Usage: corvane-dv-waveform"),
            ("CorvaneSDRUpdater.exe", "--help", "Usage: CorvaneSDRUpdater"),
            ("dstar-decode.exe", "--help", "usage: dstar-decode"),
            ("dstar-encode.exe", "--help", "usage: dstar-encode"),
            ("corvane-dv-waveform.exe", "--version", "corvane-dv-waveform %s" % args.version)]
    for program, option, want in HELP:
        code, text, err = run([wine, exe(program), option], env=env)
        if code != 0 or (want and not text.startswith(want)):
            fail("%s %s: exit %d, output %r" % (program, option, code, (text + err)[:300]))
    code, text, _ = run([wine, exe("corvane-dv-waveform.exe"), "--version"], env=env)
    if text.strip() != "corvane-dv-waveform %s" % args.version:
        fail("--version says %r, the package %s" % (text.strip(), args.version))
    code, text, _ = run([wine, exe("CorvaneSDRUpdater.exe"), "--help"], env=env)
    if "This is CorvaneSDRUpdater version %s.\n" % args.version not in text:
        fail("the updater's --help names no version %s:\n%s" % (args.version, text[-200:]))

    # The virtual dongle on a COM port of the fresh prefix.
    with_emu = os.path.join(args.root, "tools/thumbdv-emu/with-emu")
    probe = ("exec %s %s --probe-serial --serial \"$CORVANE_TEST_COM\"" %
             (wine, exe("corvane-dv-waveform.exe")))
    code, text, err = run([with_emu, "--com", "--", "sh", "-c", probe], env=env, timeout=300)
    print("\n".join(l for l in err.splitlines() if l.startswith("with-emu:")))
    if code != 0 or not re.search(r"^CORVANE_DV_PROBE verified backend=", text, re.M):
        fail("probe on a COM port: exit %d\n%s%s" % (code, text, err))
    else:
        print([l for l in text.splitlines() if l.startswith("CORVANE_DV_PROBE")][0])

    # The recorded fixture, and a WAV from the packaged encoder.
    code, text, err = run([wine, exe("dstar-decode.exe"), "--rate", "48000", "--format", "s16le",
                           "--invert", args.fixture], env=env)
    if code != 0 or 'mycall="F1NSR   " suffix="ID51"' not in text:
        fail("decode of the fixture: exit %d\n%s%s" % (code, text[-800:], err))
    wav = os.path.join(args.scratch, "package.wav")
    code, _, err = run([wine, exe("dstar-encode.exe"), "--mycall", "N0PKG", "--message", "from the package",
                        "--frames", "42", "--invert", "0", wav], env=env)
    code2, text, err2 = run([wine, exe("dstar-decode.exe"), wav], env=env)
    if code != 0 or code2 != 0 or 'mycall="N0PKG   "' not in text or 'text="from the package' not in text:
        fail("encode to WAV and decode: exit %d/%d\n%s%s%s" % (code, code2, text, err, err2))

    # One update of a temporary install folder with the stand-in client's self-test.
    work = os.path.join(args.scratch, "update")
    app, staged, state = (os.path.join(work, n) for n in ("app", "staged", "state"))
    for folder, version in ((app, "1.0"), (staged, "2.0")):
        os.makedirs(folder)
        shutil.copy(args.client, os.path.join(folder, "CorvaneSDR.exe"))
        open(os.path.join(folder, "version.txt"), "w").write(version + "\n")
    code, text, err = run([wine, exe("CorvaneSDRUpdater.exe"), "--protocol", "1", "--wait-pid", "0",
                           "--install", app, "--staged", staged, "--state-dir", state,
                           "--version", "2.0"], env=env, timeout=300)
    result = open(os.path.join(state, "swap-result.txt")).read() if os.path.isfile(
        os.path.join(state, "swap-result.txt")) else ""
    installed = open(os.path.join(app, "version.txt")).read().strip() if os.path.isfile(
        os.path.join(app, "version.txt")) else ""
    if code != 0 or installed != "2.0" or "Updated" not in result:
        fail("update: exit %d, install holds %r, swap-result %r\n%s" % (code, installed, result, err))
    else:
        print("update: %s" % result.strip().replace("\n", "; "))
finally:
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)

print("dist_package: %d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
