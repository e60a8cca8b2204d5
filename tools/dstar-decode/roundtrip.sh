#!/bin/sh
# End-to-end check of the D-STAR tools: dstar-encode's output, polarity flipped as a radio's
# receiver delivers it, must decode to exactly the station fields and message given; the recorded
# fixture must decode to its known header and message. Without a polarity option the decoder finds
# either polarity and names it; a forced wrong polarity finds nothing and exits 1.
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
decode() { # expected-exit-code output-file decoder-arguments... (a sanitizer report fails)
  want=$1 out=$2; shift 2
  run "$dec" "$@" > "$out.raw" 2> "$out.err.raw"; status=$?
  tr -d '\r' < "$out.raw" > "$out"
  tr -d '\r' < "$out.err.raw" > "$out.err"
  if [ $status -ne "$want" ]; then
    echo "FAIL: dstar-decode $*: exit code $status, not $want"; cat "$out.err"; fail=1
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
run "$enc" --mycall n0call --suffix ab --urcall "/N0RPT B" --rpt1 "N0RPT  B" --rpt2 "N0RPT  G" \
    --message "Round trip test" --frames 105 --invert 0 "$dir/tx-normal.f32" ||
  { echo "FAIL: encoder, --invert 0"; exit 1; }
fields='flags=40,00,00 rpt2="N0RPT  G" rpt1="N0RPT  B" urcall="/N0RPT B" mycall="N0CALL  " suffix="AB  "'
# Polarity cases: name, audio file, decoder option ("-" for none), polarity reported.
while read -r name file option polarity; do
  out="$dir/rx-$name.txt"
  [ "$option" = - ] && option=
  # shellcheck disable=SC2086 # no option is no argument
  decode 0 "$out" $option "$dir/$file"
  p="polarity=$polarity"
  expect "$out" "^header t=[0-9.]* source=rf $fields $p\$" "$name: radio header"
  expect "$out" "^header t=[0-9.]* source=slowdata $fields $p\$" "$name: slow-data header"
  expect "$out" "^message t=[0-9.]* text=\"Round trip test     \" quality=clean weak_bits=0 slow_bits=192 sync_errors=0 sync_misses=0 confirmed=1 $p\$" \
         "$name: message, clean"
  expect "$out" "^end t=[0-9.]* $p\$" "$name: end pattern"
  expect "$out" " voice_frames=105 sync_exact=5 .* headers_rf=1 headers_slowdata=2 messages=3 ends=1 $p\$" \
         "$name: summary"
done <<EOF_CASES
forced-inverted tx.f32 --invert inverted
automatic-inverted tx.f32 - inverted
automatic-normal tx-normal.f32 - normal
forced-normal tx-normal.f32 --no-invert normal
EOF_CASES

# The plain receive chain decodes the same, without bit reliabilities for the message.
out="$dir/rx-plain-chain.txt"
decode 0 "$out" --plain-chain "$audio"
expect "$out" "^header t=[0-9.]* source=rf $fields polarity=inverted\$" "plain chain: radio header"
expect "$out" "^message t=[0-9.]* text=\"Round trip test     \" quality=unknown sync_errors=0 sync_misses=0 confirmed=1 polarity=inverted\$" \
       "plain chain: message without reliabilities"
expect "$out" " voice_frames=105 sync_exact=5 .* headers_rf=1 headers_slowdata=2 messages=3 ends=1 polarity=inverted\$" \
       "plain chain: summary"

# A forced polarity that is wrong finds nothing: exit 1 and a hint.
while read -r name file option polarity; do
  out="$dir/rx-$name.txt"
  decode 1 "$out" "$option" "$dir/$file"
  expect "$out" " voice_frames=0 .* headers=0 .* polarity=$polarity\$" "$name: summary"
  expect "$out.err" '^dstar-decode: no D-STAR signal found; is the sample rate (--rate) or format (--format) right?$' \
         "$name: hint"
done <<EOF_CASES
wrong-normal tx.f32 --no-invert normal
wrong-inverted tx-normal.f32 --invert inverted
EOF_CASES

# A transmitter with no message set sends spaces: no message event.
run "$enc" --mycall n0call --frames 42 "$dir/tx-nomessage.f32" || { echo "FAIL: encoder, no message"; exit 1; }
decode 0 "$dir/rx-nomessage.txt" "$dir/tx-nomessage.f32"
expect "$dir/rx-nomessage.txt" ' headers_rf=1 headers_slowdata=1 messages=0 ends=1 polarity=inverted$' \
       "no message: summary"
if grep -q '^message' "$dir/rx-nomessage.txt"; then
  echo "FAIL: no message: a message line was printed"; fail=1
fi

# The recording, of opposite polarity: forced and found automatically, with the same result, by
# both receive chains.
rec="$fixtures/dstar_f1zil_1.dis"
for option in --invert "" --plain-chain; do
  out="$dir/fixture${option}.txt"
  # shellcheck disable=SC2086 # no option is no argument
  decode 0 "$out" --rate 48000 --format s16le $option "$rec"
  expect "$out" '^header t=1\.7[0-9]* source=rf flags=00,00,00 rpt2="F1ZIL  B" rpt1="F1ZIL  B" urcall="CQCQCQ  " mycall="F1NSR   " suffix="ID51" polarity=inverted$' \
         "fixture radio header ($option)"
  expect "$out" '^message t=[0-9.]* text="YANNICK ST RAPHAEL  " quality=[a-z]* .*sync_errors=0 sync_misses=0 confirmed=[01] polarity=inverted$' \
         "fixture message ($option)"
  expect "$out" '^header t=[0-9.]* source=slowdata flags=40,00,00 rpt2="F1ZIL  G" rpt1="F1ZIL  B"' \
         "fixture slow-data header ($option)"
  expect "$out" ' polarity=inverted$' "fixture summary ($option)"
done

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
