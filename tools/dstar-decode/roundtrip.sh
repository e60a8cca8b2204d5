#!/bin/sh
# End-to-end check of the D-STAR tools: dstar-encode's output, polarity flipped as a radio's
# receiver delivers it, must decode to exactly the station fields and message given; the recorded
# fixture must decode to its known header and message.
# usage: roundtrip.sh ENCODER DECODER SCRATCH_DIR FIXTURE_DIR [EMULATOR]
set -u
enc=$1 dec=$2 dir=$3 fixtures=$4 emu=${5:-}
mkdir -p "$dir"
run() { if [ -n "$emu" ]; then "$emu" "$@"; else "$@"; fi; }
fail=0
expect() { # file pattern why
  if ! grep -q -- "$2" "$1"; then
    echo "FAIL: $3: no line matching: $2"; fail=1
  fi
}
decode() { # output-file decoder-arguments...: the decoder must exit 0 (a sanitizer report fails)
  out=$1; shift
  run "$dec" "$@" > "$out.raw"; status=$?
  tr -d '\r' < "$out.raw" > "$out"
  if [ $status -ne 0 ]; then
    echo "FAIL: dstar-decode $*: exit code $status"; fail=1
  fi
}

audio="$dir/tx.f32"
run "$enc" --mycall n0call --suffix ab --urcall "/N0RPT B" --rpt1 "N0RPT  B" --rpt2 "N0RPT  G" \
    --message "Round trip | test" --frames 105 "$audio" 2>"$dir/enc.err"
if [ $? -ne 2 ] || ! grep -q -- '--message' "$dir/enc.err"; then
  echo "FAIL: a message with a vertical bar must be rejected naming --message"; fail=1
fi
run "$enc" --mycall n0call --suffix ab --urcall "/N0RPT B" --rpt1 "N0RPT  B" --rpt2 "N0RPT  G" \
    --message "Round trip test" --frames 105 "$audio" || { echo "FAIL: encoder"; exit 1; }
decode "$dir/rx.txt" --invert "$audio"
fields='flags=40,00,00 rpt2="N0RPT  G" rpt1="N0RPT  B" urcall="/N0RPT B" mycall="N0CALL  " suffix="AB  "'
expect "$dir/rx.txt" "^header t=[0-9.]* source=rf $fields\$" "radio header"
expect "$dir/rx.txt" "^header t=[0-9.]* source=slowdata $fields\$" "slow-data header"
expect "$dir/rx.txt" '^message t=[0-9.]* text="Round trip test     "$' "message"
expect "$dir/rx.txt" '^end t=' "end pattern"
expect "$dir/rx.txt" ' voice_frames=105 sync_exact=5 .* headers_rf=1 headers_slowdata=2 messages=3 ends=1$' \
       "summary"

# Without the polarity flip nothing decodes.
decode "$dir/rx-noflip.txt" "$audio"
expect "$dir/rx-noflip.txt" ' voice_frames=0 .* headers=0 ' "unflipped audio"

rec="$fixtures/dstar_f1zil_1.dis"
decode "$dir/fixture.txt" --rate 48000 --format s16le --invert "$rec"
expect "$dir/fixture.txt" '^header t=1\.7[0-9]* source=rf flags=00,00,00 rpt2="F1ZIL  B" rpt1="F1ZIL  B" urcall="CQCQCQ  " mycall="F1NSR   " suffix="ID51"$' \
       "fixture radio header"
expect "$dir/fixture.txt" '^message t=[0-9.]* text="YANNICK ST RAPHAEL  "$' "fixture message"
expect "$dir/fixture.txt" '^header t=[0-9.]* source=slowdata flags=40,00,00 rpt2="F1ZIL  G" rpt1="F1ZIL  B"' \
       "fixture slow-data header"

# Bad input: exit code 2 and a message, never a crash.
run "$dec" "$dir/does-not-exist.f32" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: missing file must exit 2"; fail=1; }
run "$dec" --rate 44100 "$audio" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: bad rate must exit 2"; fail=1; }
head -c 4001 "$audio" > "$dir/odd.f32"
run "$dec" "$dir/odd.f32" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: odd byte count must exit 2"; fail=1; }

[ $fail -eq 0 ] && echo "dstar tools round trip: ok"
exit $fail
