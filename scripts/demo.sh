#!/bin/sh
# Builds the plug-in and the project's host natively, then renders the demo
# phrase with a few contrasting programs into out/demo/*.wav.
#   scripts/demo.sh [build-folder]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPC_TESTS=OFF -DMPC_BENCH=OFF >/dev/null
targets="mpchost"
plugin="$build/Brackenvale-$(uname -m)/Brackenvale.so"
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^brackenvale_vst:'; then
  targets="$targets brackenvale_vst"
else
  echo "demo: the organ is not part of this tree yet; rendering the test plug-in" >&2
  cmake -S "$root" -B "$build" -DMPC_TESTS=ON >/dev/null
  targets="$targets mpc_test_synth_vst"
  plugin="$build/tests/e2e/MpcTestSynth.so"
fi
cmake --build "$build" --target $targets -j "$jobs"
out="$root/out/demo"
mkdir -p "$out"
host="$build/tools/host/mpchost"
# Each program from a fresh instance, after the one-second program glide.
while read -r program label; do
  case "$program" in ''|'#'*) continue ;; esac
  "$host" "$plugin" --program "$program" --score "$root/scripts/demo/phrase.txt" \
    --preroll 1.5 --rate 48000 --block 128 --format s16 --expect-sound --out "$out/$label.wav" | grep -E '^(program|render):'
done < "$root/scripts/demo/programs.txt"
echo "demo: wrote $(ls "$out"/*.wav | wc -l) files to $out"
