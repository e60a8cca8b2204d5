#!/usr/bin/env python3
"""scripts/make-dist given its folders as a user types them: relative, with blanks, not yet made.

Usage: make_dist_paths.py ROOT SCRATCH_DIR MINGW_GCC

A stand-in Windows build (a configured version and the four programs, each a small program built
by MINGW_GCC with debug information) is packed once per case from a working folder of its own; the
zip must hold the four programs, the readme and SHA256SUMS whose sums match, and the debug folder
one file per program.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

ROOT, SCRATCH, GCC = sys.argv[1:4]
VERSION = "9.8.7"
NAME = "corvane-dv-%s-win64" % VERSION
PROGRAMS = {
    "corvane-dv-waveform.exe": "waveform/service",
    "CorvaneSDRUpdater.exe": "updater/main",
    "dstar-decode.exe": "tools/dstar-decode",
    "dstar-encode.exe": "tools/dstar-encode",
}


def make_build(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
        f.write("CMAKE_PROJECT_VERSION:STATIC=%s\n" % VERSION)
    source = os.path.join(folder, "main.c")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    for program, sub in PROGRAMS.items():
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        subprocess.run([GCC, "-g", "-o", os.path.join(folder, sub, program), source], check=True)


def check_package(out):
    problems = []
    zip_path = os.path.join(out, NAME + ".zip")
    if not os.path.isfile(zip_path):
        return ["no %s" % zip_path]
    with zipfile.ZipFile(zip_path) as z:
        names = set(z.namelist())
        for want in list(PROGRAMS) + ["README.txt", "SHA256SUMS"]:
            if "%s/%s" % (NAME, want) not in names:
                problems.append("the zip has no %s" % want)
        if "%s/SHA256SUMS" % NAME in names:
            for line in z.read("%s/SHA256SUMS" % NAME).decode().splitlines():
                digest, path = line.split("  ", 1)
                member = "%s/%s" % (NAME, path)
                if member not in names or hashlib.sha256(z.read(member)).hexdigest() != digest:
                    problems.append("SHA256SUMS: %s does not match" % path)
    for program in PROGRAMS:
        if not os.path.isfile(os.path.join(out, "debug-" + VERSION, program + ".debug")):
            problems.append("no debug file for %s" % program)
    return problems


# (working folder, BUILD_DIR argument, OUT_DIR argument, why); folders below the case's scratch.
CASES = [
    ("work", "build", "out", "both relative"),
    ("work", "./build", "../elsewhere/out", "relative with ./ and .."),
    ("a folder", "the build", "the out dir", "relative with blanks"),
    ("work", None, "new/nested/out", "a nested output folder not yet made, absolute build"),
    ("with blank", None, None, "both absolute under a folder with a blank"),
]

failures = 0
shutil.rmtree(SCRATCH, ignore_errors=True)
for index, (work, build_arg, out_arg, why) in enumerate(CASES):
    case = os.path.join(SCRATCH, "case%d" % index)
    cwd = os.path.join(case, work)
    os.makedirs(cwd)
    build = os.path.join(cwd, build_arg) if build_arg else os.path.join(case, "a build")
    out = os.path.join(cwd, out_arg) if out_arg else os.path.join(case, "an out")
    make_build(build)
    args = [build_arg or build, out_arg or out]
    proc = subprocess.run(["sh", os.path.join(ROOT, "scripts/make-dist")] + args, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    problems = ["exit %d: %s" % (proc.returncode, proc.stdout.strip())] if proc.returncode else []
    problems += check_package(out)
    if problems:
        failures += 1
        print("FAIL: %s (make-dist %s from %s):\n  %s" % (why, " ".join(args), cwd,
                                                          "\n  ".join(problems)))
print("make_dist_paths: %d of %d cases failed" % (failures, len(CASES)))
sys.exit(1 if failures else 0)
