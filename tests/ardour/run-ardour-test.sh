#!/bin/bash
# The plug-in in a real third-party host: Debian's Ardour 7, headless.
#   1. ardour-vst-scanner lists the plug-in as an instrument with its name,
#      vendor, unique ID and 0 inputs / 2 outputs (its output and .v2i cache);
#   2. ardour7-lua (backend "None (Dummy)") creates a session: the plug-in on
#      a MIDI track behind a Lua note source, a program selected, a parameter
#      set; exports a WAV; saves;
#   3. a new ardour7-lua process reopens the session, checks the restored
#      values, exports the same range and saves again;
#   4. both exports finite and audible, and equal sample for sample (the
#      state chunk's round trip through the host restores the whole sound);
#      the chunk saved again is the chunk first saved.
#
#   run-ardour-test.sh PLUGIN.so MPCHOST WORK_FOLDER
# Prints "ardour: PASS ..." / "ardour: FAIL ..." per check and a closing
# "ardour: N passed, M failed"; exits non-zero on any failure.
set -u
here=$(cd "$(dirname "$0")" && pwd)
plugin=$(realpath "${1:?usage: run-ardour-test.sh PLUGIN.so MPCHOST WORK_FOLDER}")
host=$(realpath "${2:?missing MPCHOST}")
work=${3:?missing WORK_FOLDER}
ardour_lib=${ARDOUR_LIB:-/usr/lib/ardour7}
ardour_lua=${ARDOUR_LUA:-ardour7-lua}
passed=0
failed=0

pass() { echo "ardour: PASS $1"; passed=$((passed + 1)); }
fail() { echo "ardour: FAIL $1"; failed=$((failed + 1)); }
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  echo "ardour: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit $?
}
for f in "$plugin" "$host" "$ardour_lib/ardour-vst-scanner"; do
  [ -e "$f" ] || { fail "missing $f"; finish; }
done
command -v "$ardour_lua" >/dev/null || { fail "missing $ardour_lua"; finish; }

# A private home, config and cache: the engine reads the scanner's cache from
# there and nothing of the machine's own Ardour settings.
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
mkdir -p "$work/plugins" "$work/config/ardour7/scripts" "$work/config/ardour7/export" "$work/cache" \
  "$work/home" "$work/export-create" "$work/export-reopen"
cp "$plugin" "$work/plugins/Brackenvale.so"
# Ardour trusts a cache entry only when it is strictly newer than the plug-in.
touch -d '-2 minutes' "$work/plugins/Brackenvale.so"
cp "$here/a_brackenvale_notes.lua" "$work/config/ardour7/scripts/"
cp "$here/float-wav.preset" "$work/config/ardour7/export/"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
export BV_PLUGIN_DIR=$work/plugins BV_PLUGIN_NAME=Brackenvale BV_VENDOR=Volmark BV_UNIQUE_ID=1112945771
export BV_SESSION_DIR=$work/session BV_SESSION_NAME=organ
export BV_EXPORT_PRESET=b7c0a3e2-5d41-4f1e-9c6a-3e8f2d1b0a47 BV_RATE=48000 BV_SECONDS=2.5
# "Smooth Jazz" with the rotary (parameter 26), the key click (17) and the
# wheel drift (19) set to off through the host. The organ's running state
# that no saved state holds and a restart keeps, by design, is the rotor
# angles and the random generator of the drift and click; both advance for as
# long as the engine has been running, so with any of the three on no two
# sessions could export the same samples (the note source restarts the
# organ at the start of each export for the rest). Parameters 2 (8' drawbar,
# 6 of 8) and 9 (volume, 46 %) come from the program.
export BV_PROGRAM="Smooth Jazz" BV_SET="26=0 17=0 19=0" BV_EXPECT="2=0.75 9=0.46"

# 1. The scanner.
LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} timeout 120 \
  "$ardour_lib/ardour-vst-scanner" -v -f "$work/plugins/Brackenvale.so" >"$work/scan.log" 2>&1
rc=$?
sed 's/^/scan: /' "$work/scan.log"
check "the scanner exits cleanly" [ $rc -eq 0 ]
cache=$(find "$work/cache" -name '*.v2i' | head -n 1)
check "the scanner writes a cache file" [ -n "$cache" ]
entry=$(grep -o '<VST2Info [^>]*>' "${cache:-/dev/null}" 2>/dev/null)
has() { case "$entry" in *"$1"*) return 0 ;; *) return 1 ;; esac; }
check "the cache lists Brackenvale by Volmark with unique ID 'BV4k'" \
  has 'id="1112945771" name="Brackenvale" creator="Volmark" category="Instrument"'
check "the cache lists it as an instrument with 0 inputs, 2 outputs and a MIDI input" \
  has 'n_inputs="0" n_outputs="2" n_midi_inputs="1" n_midi_outputs="0" is_instrument="1"'
[ "$failed" -eq 0 ] || finish

# 2. and 3. Two sessions in two processes.
# Ardour 7.3's luasession itself dies now and then (here one run in seven to
# one in three, most often while reopening): heap corruption found in
# Session::save_state or the export's file writer, with Ardour's own ACE
# Reasonable Synth in place of the organ too. A process
# that dies from a signal is therefore run again, up to five times, from the
# same starting point; each death is reported with its log kept. A script
# error (a failed check) is never retried.
session() {  # session <create|reopen>
  local attempt rc
  for attempt in 1 2 3 4 5; do
    if [ "$1" = create ]; then
      rm -rf "$work/session"
    else
      rm -rf "$work/session" && cp -a "$work/session.created" "$work/session"
    fi
    rm -rf "$work/export-$1" && mkdir -p "$work/export-$1"
    BV_MODE=$1 BV_EXPORT_DIR=$work/export-$1 timeout 180 "$ardour_lua" "$here/session.lua" \
      >"$work/$1.log" 2>&1 </dev/null
    rc=$?
    grep -E '^ardour:' "$work/$1.log"
    [ $rc -gt 128 ] && [ $rc -ne 137 ] && [ $attempt -lt 5 ] || break
    cp "$work/$1.log" "$work/$1.died-$attempt.log"
    echo "ardour: NOTE ardour7-lua ($1) died from signal $((rc - 128)) in attempt $attempt; log kept in $work/$1.died-$attempt.log; running it again"
    grep -E 'Error|error|corrupt|free|terminate' "$work/$1.log" | tail -n 3
  done
  if [ $rc -ne 0 ]; then
    tail -n 30 "$work/$1.log"
    return 1
  fi
  grep -q '^ardour: saved' "$work/$1.log"
}
check "a session with the plug-in on a MIDI track plays, exports and saves" session create
[ "$failed" -eq 0 ] || finish
cp -a "$work/session" "$work/session.created"
cp "$work/session/organ.ardour" "$work/created.ardour"
check "the session reopened in a new process restores the values, exports and saves" session reopen
[ "$failed" -eq 0 ] || finish

# 4. What the two exports and the two saved states show.
first=$(find "$work/export-create" -name '*.wav' | head -n 1)
second=$(find "$work/export-reopen" -name '*.wav' | head -n 1)
check "the first export is finite and audible" "$host" --wav "${first:-missing}" --expect-sound
check "the second export is finite and audible" "$host" --wav "${second:-missing}" --expect-sound
check "the two exports are equal sample for sample" "$host" --wav "${second:-missing}" --compare "${first:-missing}"

chunk_of() {  # the plug-in's base64 state chunk in a session file
  tr -d '\n' <"$1" | sed -n 's/.*<chunk[^>]*>\([^<]*\)<\/chunk>.*/\1/p' | head -n 1
}
chunk1=$(chunk_of "$work/created.ardour")
chunk2=$(chunk_of "$work/session/organ.ardour")
check "the saved session holds the plug-in's state chunk" [ -n "$chunk1" ]
same_chunk() { [ -n "$chunk1" ] && [ "$chunk1" = "$chunk2" ]; }
check "the reopened session saves the same chunk again" same_chunk
finish
