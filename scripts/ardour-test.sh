#!/bin/bash
# Real third-party host test with Debian's Ardour 7 (package ardour), headless:
#   1. ardour-vst-scanner lists the plug-in: name, vendor, unique ID,
#      instrument, 0 inputs and 2 outputs;
#   2. ardour7-lua (backend "None (Dummy)") creates a session with the plug-in
#      on a MIDI track, notes from a Lua processor before it, a program
#      selected and a parameter set; exports a WAV; saves;
#   3. a new ardour7-lua process reopens the session, checks the restored
#      values, exports the same range again and saves;
#   4. checks: both exports finite and audible and alike in level; the state
#      chunk the second session saved is byte for byte the one the first saved;
#      and the project's host renders that chunk sample for sample like the
#      state set directly (the round trip through the real host is exact).
# The exports themselves are compared by level, not sample for sample: the
# organ's tonewheels, rotor angles and noise generator run on while Ardour's
# engine processes before an export starts, for as long as the wall clock
# says, so two sessions never start an export from the same oscillator state.
#
#   scripts/ardour-test.sh BUILD_FOLDER     (a native build with mpchost and
#                                            Brackenvale-<arch>/Brackenvale.so)
# Prints "ardour: N passed, M failed" last; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: ardour-test.sh BUILD_FOLDER}" && pwd)
host=$build/tools/host/mpchost
plugin=$build/Brackenvale-$(uname -m)/Brackenvale.so
ardour_lib=/usr/lib/ardour7
passed=0
failed=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "ardour: PASS $what"
    passed=$((passed + 1))
  else
    echo "ardour: FAIL $what"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "ardour: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
for f in "$host" "$plugin" "$ardour_lib/ardour-vst-scanner" /usr/bin/ardour7-lua; do
  if [ ! -e "$f" ]; then
    echo "ardour: missing $f"
    failed=1
    finish
  fi
done

work=$build/ardour-test
rm -rf "$work"
mkdir -p "$work/plugins" "$work/config/ardour7/scripts" "$work/config/ardour7/export" "$work/cache" \
  "$work/home" "$work/export1" "$work/export2"
cp "$plugin" "$work/plugins/Brackenvale.so"
# Ardour trusts a scanner cache entry only when it is strictly newer than the
# plug-in file.
touch -d '-2 minutes' "$work/plugins/Brackenvale.so"
cp "$root/scripts/ardour/note-source.lua" "$work/config/ardour7/scripts/mpc_note_source.lua"
cp "$root/scripts/ardour/mpc-float.preset" "$work/config/ardour7/export/"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export MPC_PLUGIN_DIR=$work/plugins MPC_PLUGIN_NAME=Brackenvale
export MPC_SESSION_DIR=$work/session MPC_SESSION_NAME=organ
export MPC_PROGRAM="Smooth Jazz" MPC_PARAM=9 MPC_VALUE=0.5
export MPC_CHECK_PARAM=2 MPC_CHECK_VALUE=0.75   # "8'" drawbar of "Smooth Jazz": 6 of 8
export MPC_RATE=48000 MPC_SECONDS=3
export MPC_EXPORT_PRESET=6d1f7c52-3a55-4b7e-9a51-0b1a2f4e8c11

# 1. The scanner.
LD_LIBRARY_PATH=$ardour_lib timeout 120 "$ardour_lib/ardour-vst-scanner" -v -f "$work/plugins/Brackenvale.so" \
  >"$work/scan.log" 2>&1
cat "$work/scan.log"
scan_has() { grep -q -- "$1" "$work/scan.log"; }
check "scanner lists the plug-in" scan_has '<VST2Info id="1112945771" name="Brackenvale" creator="Volmark" category="Instrument"'
check "scanner sees 0 inputs, 2 outputs, MIDI in, an instrument" \
  scan_has 'n_inputs="0" n_outputs="2" n_midi_inputs="1" n_midi_outputs="0" is_instrument="1" can_process_replace="1" has_editor="0"'

# 2. and 3. Two sessions in two processes.
# ardour7-lua itself dies now and then, whatever plug-in it hosts (seen
# here with Ardour's own "ACE Reasonable Synth" too): "register_port: Port
# already exists" while a track's ports are set up, and heap corruption found
# in Session::save_state or in the export's channel destructors after an
# export. A process that dies from a signal is run again from the same
# starting point, up to three times, its log kept; a failed check (a Lua
# error, exit 1) is never retried.
run_session() {  # run_session <script> <log> <export folder>
  local attempt rc
  for attempt in 1 2 3; do
    rm -rf "${3:?}"/*
    [ "$1" = "$root/scripts/ardour/session-create.lua" ] && rm -rf "$MPC_SESSION_DIR"
    [ "$1" = "$root/scripts/ardour/session-reopen.lua" ] && cp "$work/first.ardour" "$MPC_SESSION_DIR/organ.ardour"
    MPC_EXPORT_DIR=$3 timeout 300 ardour7-lua "$1" >"$2" 2>&1 </dev/null
    rc=$?
    if [ $rc -gt 128 ] && [ $rc -ne 137 ] && [ $attempt -lt 3 ]; then
      cp "$2" "$2.died-$attempt"
      echo "ardour: NOTE ardour7-lua died from signal $((rc - 128)) (attempt $attempt, log in $2.died-$attempt): running it again"
      grep -E 'Port already exists|corruption|double free|terminate' "$2" | head -n 2 | sed 's/^/ardour:   /'
      continue
    fi
    return $rc
  done
  return $rc
}
run_session "$root/scripts/ardour/session-create.lua" "$work/session1.log" "$work/export1"
rc=$?
grep -E '^(ardour|Error)' "$work/session1.log"
check "first session: track, notes, program, parameter, export, save" [ $rc -eq 0 ] 
[ $rc -eq 0 ] || { grep -v '^\[Info\]' "$work/session1.log" | tail -n 30; finish; }
cp "$work/session/organ.ardour" "$work/first.ardour"
run_session "$root/scripts/ardour/session-reopen.lua" "$work/session2.log" "$work/export2"
rc=$?
grep -E '^(ardour|Error)' "$work/session2.log"
check "second session: reopened with the values restored, export, save" [ $rc -eq 0 ]
[ $rc -eq 0 ] || { grep -v '^\[Info\]' "$work/session2.log" | tail -n 30; finish; }

# 4. Results.
first=$(ls "$work"/export1/*.wav 2>/dev/null | head -n 1)
second=$(ls "$work"/export2/*.wav 2>/dev/null | head -n 1)
check "first export is finite and audible" "$host" --wav "${first:-missing}" --expect-sound
check "second export is finite and audible" "$host" --wav "${second:-missing}" --expect-sound
check "the two exports have the same level envelope" "$host" --wav "${second:-missing}" --similar "${first:-missing}" --similar-db 2
"$host" --wav "${second:-missing}" --compare "${first:-missing}" | sed 's/^/ardour: (for information) /'

chunk_of() {  # the plug-in's base64 state chunk in a session file
  sed -n 's/.*<chunk[^>]*>\([^<]*\)<\/chunk>.*/\1/p' "$1" | head -n 1
}
chunk1=$(chunk_of "$work/first.ardour")
chunk2=$(chunk_of "$work/session/organ.ardour")
check "the first session stored a state chunk" [ -n "$chunk1" ]
check "the reopened session saved the same chunk, byte for byte" [ -n "$chunk1" ] && [ "$chunk1" = "$chunk2" ]
echo "$chunk1" | base64 -d >"$work/ardour.chunk" 2>/dev/null
score=$root/tests/e2e/melody.txt
"$host" "$plugin" --program 5 --set "$MPC_PARAM=$MPC_VALUE" --save-chunk "$work/direct.chunk" >/dev/null
"$host" "$plugin" --load-chunk "$work/direct.chunk" --score "$score" --out "$work/direct.wav" >/dev/null
check "the chunk Ardour saved renders exactly like the state set directly" \
  "$host" "$plugin" --load-chunk "$work/ardour.chunk" --score "$score" --compare "$work/direct.wav"
finish
