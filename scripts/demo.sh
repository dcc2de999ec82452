#!/bin/bash
# Builds the plug-in, the project's host and the demo's tools natively, then
# renders the demo phrase into out/demo/*.wav: once with each program of
# scripts/demo/programs.txt, and once with an amped program through the whole
# chain, with a model and a cabinet the project computes itself in a plug-in
# folder of the demo's own (MPC_PLUGIN_FOLDER), checked to sound different
# from the same program with the amp switched off.
#   scripts/demo.sh [BUILD-FOLDER]
#   scripts/demo.sh --render-only BUILD-FOLDER OUT-FOLDER
# --render-only takes a build made before; a cross build's programs run under
# the emulator it was configured with (qemu-user).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --render-only ]; then
  build=${2:?usage: demo.sh --render-only BUILD-FOLDER OUT-FOLDER}
  out=${3:?usage: demo.sh --render-only BUILD-FOLDER OUT-FOLDER}
else
  build=${1:-$root/build}
  out=$root/out/demo
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPC_TESTS=OFF -DMPC_BENCH=OFF >/dev/null
  cmake --build "$build" --target mpchost brackenvale_vst democontent namrun -j "${JOBS:-$(nproc)}"
fi
cached() { sed -n "s/^$1:INTERNAL=//p" "$build/CMakeCache.txt"; }
arch=$(cached MPC_DEMO_ARCH)
emulator=$(cached MPC_DEMO_EMULATOR | tr ';' ' ')
run() { $emulator "$@"; } # the emulator's words split on purpose
plugin=$build/Brackenvale-$arch/Brackenvale.so
host=$build/tools/host/mpchost
phrase=$root/scripts/demo/phrase.txt
mkdir -p "$out"
rm -f "$out"/*.wav

# Each program from a fresh instance, after the one-second program glide.
render() { # render <program> <file> [mpchost options...]
  program=$1 file=$2
  shift 2
  run "$host" "$plugin" --program "$program" --score "$phrase" --preroll 1.5 --rate 48000 --block 128 \
    --format s16 --expect-sound --out "$out/$file" "$@" | grep -E '^(program|set text|render)'
}
while read -r program label; do
  case "$program" in '' | '#'*) continue ;; esac
  render "$program" "$label.wav"
done <"$root/scripts/demo/programs.txt"

# "Amped Rock" through the amp model and the cabinet that democontent
# computes, checked by namrun first; then the same with "Amp On" off.
folder=$out/plugin-folder
rm -rf "$folder"
run "$build/tools/democontent/democontent" "$folder"
head -c 384000 /dev/zero >"$out/silence.f64" # one second of float64 zeros at 48 kHz
run "$build/tools/namrun/namrun" "$folder/Content/Models/Demo Valve.nam" "$out/silence.f64" /dev/null |
  sed 's/^/namrun: /'
rm -f "$out/silence.f64"
export MPC_PLUGIN_FOLDER="$folder"
render 46 06-amped-rock.wav
render 46 06-amped-rock-amp-off.wav --set-text "Amp On=Off"
run "$host" --wav "$out/06-amped-rock.wav" --differs "$out/06-amped-rock-amp-off.wav" | grep '^differs:'
echo "demo: wrote $(ls "$out"/*.wav | wc -l) files to $out"
