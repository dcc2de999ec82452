#!/usr/bin/env bash
# Deterministic cost figures for the ARM deliverables: guest instructions per
# second of audio (48 kHz, 64-frame blocks), counted under qemu-user with the
# icount plug-in (qemu/), and the same natively on x86-64 with callgrind.
#
# Every case runs twice, for SHORT and LONG seconds of audio; the figure is
# (count(LONG) - count(SHORT)) / (LONG - SHORT), so loading, preparing and
# the first SHORT seconds (attacks, spin-up) drop out. Only the main thread's
# instructions are counted, which is where the driver does all the audio: the
# amp stage's loader thread polls on a timer, so its count follows wall time
# (it is printed when not small).
#
# Usage: bench/icount/run.sh [--targets "aarch64 armhf x86_64"] [--cases "..."]
#                            [--short 1] [--long 3] [--jobs 8] [--no-build]
#                            [--rev <commit>]
# --rev counts a commit instead of the working tree (which others may be
# editing): the commit is exported to build-icount-src-<rev> and built in
# build-icount-<target>-<rev>; a commit older than this driver gets the
# current bench/icount driver copied in.
# Each figure is shown with its change against --baseline (default
# bench/icount/baseline.txt, where present); --write-baseline <file> writes
# this run's figures in that format.
# Targets: aarch64, armhf (qemu), x86_64 (callgrind), and, to see what the
# armhf build's floating-point flags cost, armhf-neon (-mfpu=neon),
# armhf-neon-fast (-mfpu=neon -funsafe-math-optimizations) and
# armhf-neon-ordered (the same less reassociation, reciprocals and unsigned
# zeros: GCC's arm back end emits NEON float arithmetic only while
# -funsafe-math-optimizations is given, NEON being flush-to-zero, which the
# plug-in's process calls are anyway); each builds in the repository's
# build-icount-<target> (Release) with the project's toolchain files.
# Cases: see IcountDriver.cpp; besides "nam" (wavenet_a1_standard.nam),
# "nam-<name>" runs ../shared/nam/models/<name>.nam and "nam-<name>@<size>"
# the same at slimmable size <size>, e.g. nam-A2@0. The default list has the
# shipped models the amp stage runs: nam, nam-my_model (the same standard
# WaveNet under its other file name), nam-A2, nam-A2@0, nam-lstm.
# Prints a table in millions of instructions per second of audio, then
# which targets computed the same output; exits non-zero if anything fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
shared=${MPC_SHARED_DIR:-$(cd "$root/.." && pwd)/shared}
model=$shared/nam/models/wavenet_a1_standard.nam

targets="aarch64 armhf x86_64"
cases="tone-light tone-heavy rotary fx-hall fx-shimmer plugin-chord plugin-run plugin-both plugin-amp nam nam-my_model nam-A2 nam-A2@0 nam-lstm"
short=1
long=3
jobs=8
build=1
rev_wanted=""
baseline=$here/baseline.txt
write_baseline=""
while [ $# -gt 0 ]; do
    case $1 in
        --targets) targets=$2; shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        --short) short=$2; shift 2 ;;
        --long) long=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --rev) rev_wanted=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --write-baseline) write_baseline=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
awk -v s="$short" -v l="$long" 'BEGIN { exit !(s > 0 && l > s) }' || { echo "need 0 < --short < --long" >&2; exit 2; }

# The source to build: the working tree, or an exported commit.
src=$root suffix=""
if [ -n "$rev_wanted" ]; then
    rev_short=$(git -C "$root" rev-parse --short "$rev_wanted^{commit}") || { echo "no commit $rev_wanted" >&2; exit 2; }
    src=$root/build-icount-src-$rev_short suffix=-$rev_short
    if [ ! -f "$src/CMakeLists.txt" ]; then
        mkdir -p "$src"
        git -C "$root" archive "$rev_short" | tar -x -C "$src"
        if [ ! -f "$src/bench/icount/IcountDriver.cpp" ]; then
            mkdir -p "$src/bench/icount"
            cp "$here/CMakeLists.txt" "$here/IcountDriver.cpp" "$src/bench/icount/"
            printf '%s\n' "add_subdirectory(icount)" >>"$src/bench/CMakeLists.txt"
        fi
    fi
fi
bdir() { echo "$root/build-icount-$1$suffix"; }

plugin_dir=$root/build-icount-plugin
icount=$plugin_dir/libicount.so
work=$(mktemp -d /tmp/icount.XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- the counter, and a check that it counts right on this qemu ------------
make -s -C "$here/qemu" OUT="$plugin_dir"
aarch64-linux-gnu-gcc -nostdlib -static -o "$plugin_dir/loop-aarch64" "$here/selftest/loop-aarch64.S"
arm-linux-gnueabihf-gcc -marm -nostdlib -static -o "$plugin_dir/loop-arm" "$here/selftest/loop-arm.S"
for emu in aarch64 arm; do
    for opt in "" ",threads=on"; do
        for n in 1 4; do
            "qemu-$emu" -plugin "$icount$opt" -d plugin -D "$work/self.log" "$plugin_dir/loop-$emu" "$n"
            got=$(sed -n 's/^icount insns=\([0-9]*\).*/\1/p' "$work/self.log")
            want=$((7 + 2 * n * 100000 + 3))
            if [ "$got" != "$want" ]; then
                echo "icount self-test failed on qemu-$emu$opt: counted ${got:-nothing}, expected $want" >&2
                exit 1
            fi
        done
    done
    # The profile must give every instruction to the loop's only function,
    # and the per-address counts must add up to the total.
    "qemu-$emu" -plugin "$icount,profile=on,addresses=on" -d plugin -D "$work/self.log" "$plugin_dir/loop-$emu" 2
    by_address=$(awk '$1 == "icount-address" { n += $3 } END { print n + 0 }' "$work/self.log")
    if [ "$(grep '^icount-symbol' "$work/self.log")" != "icount-symbol $((7 + 2 * 200000 + 3)) _start" ] ||
        [ "$by_address" != $((7 + 2 * 200000 + 3)) ]; then
        echo "icount profile self-test failed on qemu-$emu:" >&2
        cat "$work/self.log" >&2
        exit 1
    fi
done
# Per thread under real concurrency: the second thread's count must grow by
# exactly its loop while the main thread loops beside it.
aarch64-linux-gnu-gcc -O2 -pthread -o "$plugin_dir/threads-aarch64" "$here/selftest/threads.c"
arm-linux-gnueabihf-gcc -O2 -marm -pthread -o "$plugin_dir/threads-arm" "$here/selftest/threads.c"
for emu in aarch64 arm; do
    sysroot=/usr/aarch64-linux-gnu
    [ "$emu" = arm ] && sysroot=/usr/arm-linux-gnueabihf
    counts=()
    for n in 1 3; do
        "qemu-$emu" -L "$sysroot" -plugin "$icount,threads=on" -d plugin -D "$work/self.log" "$plugin_dir/threads-$emu" "$n"
        counts+=("$(sed -n 's/.* vcpu1=\([0-9]*\).*/\1/p' "$work/self.log")")
    done
    if [ -z "${counts[0]}" ] || [ -z "${counts[1]}" ] || [ $((counts[1] - counts[0])) != 400000 ]; then
        echo "icount thread self-test failed on qemu-$emu: second thread counted ${counts[*]}, want a difference of 400000" >&2
        exit 1
    fi
done
echo "icount self-test: known loops counted exactly on qemu-aarch64 and qemu-arm (also per thread, with two threads running, per function and per address)"

# --- builds -----------------------------------------------------------------
configure() {  # target -> configures build-icount-<target>
    local t=$1 dir args=()
    dir=$(bdir "$1")
    case $t in
        aarch64) args=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-aarch64.cmake") ;;
        armhf) args=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake") ;;
        armhf-neon) args=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake" "-DCMAKE_CXX_FLAGS=-mfpu=neon") ;;
        armhf-neon-fast) args=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake"
                               "-DCMAKE_CXX_FLAGS=-mfpu=neon -funsafe-math-optimizations") ;;
        armhf-neon-ordered) args=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake"
                                  "-DCMAKE_CXX_FLAGS=-mfpu=neon -funsafe-math-optimizations -fno-associative-math -fno-reciprocal-math -fsigned-zeros") ;;
        x86_64) ;;
        *) echo "unknown target $t" >&2; exit 2 ;;
    esac
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPC_TESTS=OFF -DMPC_SHARED_DIR="$shared" "${args[@]}" >"$work/configure-$t.log" 2>&1 ||
        { cat "$work/configure-$t.log" >&2; echo "configure failed for $t" >&2; exit 1; }
}
if [ "$build" = 1 ]; then
    for t in $targets; do
        configure "$t"
        cmake --build "$(bdir "$t")" --target IcountDriver brackenvale_vst -j "$jobs" >"$work/build-$t.log" 2>&1 ||
            { tail -40 "$work/build-$t.log" >&2; echo "build failed for $t (someone's file half-done? retry later)" >&2; exit 1; }
    done
fi

# --- the amp case's content: the model and a one-second cabinet beside the .so
emulator() {  # target -> how to run its executables here
    case $1 in
        x86_64) ;;
        aarch64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
        *) echo "qemu-arm -L /usr/arm-linux-gnueabihf" ;;
    esac
}
if [[ " $cases " == *" plugin-amp "* ]]; then
    for t in $targets; do
        content=$(dirname "$(ls "$(bdir "$t")"/Brackenvale-*/Brackenvale.so)")/Content
        mkdir -p "$content/Models" "$content/IRs"
        cp "$model" "$content/Models/"
        $(emulator "$t") "$(bdir "$t")/bench/icount/IcountDriver" make-cabinet "$content/IRs/cabinet.wav"
    done
fi

# --- counts -----------------------------------------------------------------
case_arg() {  # target case -> the driver's arguments after the seconds, if any
    case $2 in
        plugin-*) ls "$(bdir "$1")"/Brackenvale-*/Brackenvale.so ;;
        nam) echo "$model" ;;
        nam-*@*) local m=${2#nam-}; echo "$shared/nam/models/${m%@*}.nam ${m##*@}" ;;
        nam-*) echo "$shared/nam/models/${2#nam-}.nam" ;;
    esac
}
driver_case() {  # case -> the driver's case
    case $1 in nam-*) echo nam ;; *) echo "$1" ;; esac
}

count_one() {  # target case seconds -> writes "<main> <others>" to $work/<t>.<c>.<s>
    local t=$1 c=$2 s=$3 dir out=$work/$1.$2.$3 extra emu sysroot
    dir=$(bdir "$1")
    extra=$(case_arg "$t" "$c")
    if [ "$t" = x86_64 ]; then
        valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out.cg" \
            "$dir/bench/icount/IcountDriver" "$(driver_case "$c")" "$s" $extra >"$out.stdout" 2>"$out.stderr" ||
            { echo "failed: $t $c $s" >&2; cat "$out.stderr" >&2; return 1; }
        local main others=0 f
        main=$(sed -n 's/^summary: //p' "$out.cg-01")
        for f in "$out".cg-*; do
            [ "$f" = "$out.cg-01" ] || others=$((others + $(sed -n 's/^summary: //p' "$f")))
        done
        echo "$main $others" >"$out"
    else
        case $t in
            aarch64) emu=qemu-aarch64 sysroot=/usr/aarch64-linux-gnu ;;
            *) emu=qemu-arm sysroot=/usr/arm-linux-gnueabihf ;;
        esac
        "$emu" -L "$sysroot" -plugin "$icount,threads=on" -d plugin -D "$out.log" \
            "$dir/bench/icount/IcountDriver" "$(driver_case "$c")" "$s" $extra >"$out.stdout" 2>"$out.stderr" ||
            { echo "failed: $t $c $s" >&2; cat "$out.stderr" >&2; return 1; }
        # icount insns=<all> vcpus=<n> vcpu0=<main> [vcpu1=<n> ...]
        awk '/^icount /{ o = 0; for (i = 2; i <= NF; ++i) { split($i, kv, "=");
                 if (kv[1] == "vcpu0") m = kv[2]; else if (kv[1] ~ /^vcpu[0-9]+$/ || kv[1] == "others") o += kv[2] }
             print m, o }' "$out.log" >"$out"
    fi
}

for t in $targets; do
    for c in $cases; do
        for s in "$short" "$long"; do
            while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
            count_one "$t" "$c" "$s" &
        done
    done
done
wait || true
failed=0
for t in $targets; do
    for c in $cases; do
        for s in "$short" "$long"; do
            read -r main _ <"$work/$t.$c.$s" 2>/dev/null && [ -n "$main" ] ||
                { echo "no count for $t $c $s" >&2; failed=1; }
        done
    done
done
[ "$failed" = 0 ] || exit 1

# --- table ------------------------------------------------------------------
if [ -n "$rev_wanted" ]; then
    rev=$rev_short
else
    rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
    if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then rev+=" with uncommitted changes"; fi
fi
figures=$work/figures
for c in $cases; do
    for t in $targets; do
        read -r a ao <"$work/$t.$c.$short"
        read -r b bo <"$work/$t.$c.$long"
        awk -v t="$t" -v c="$c" -v a="$a" -v b="$b" -v s="$short" -v l="$long" \
            'BEGIN { printf "%s %s %.2f\n", t, c, (b - a) / (l - s) / 1e6 }' >>"$figures"
        if [ $((ao + bo)) -gt 1000000 ]; then notes+="  $t $c: other threads ran $ao and $bo instructions"$'\n'; fi
    done
done
echo
echo "Million instructions per second of audio, 48 kHz, 64-frame blocks, main thread,"
echo "counts of a ${long} s run minus a ${short} s run (qemu-user icount for ARM, callgrind Ir for x86_64)"
if [ -f "$baseline" ]; then
    echo "(change against $(sed -n 's/^# source: //p' "$baseline" | head -1) from ${baseline#"$root"/} in brackets)"
fi
printf "%-14s" case
for t in $targets; do printf " %18s" "$t"; done
echo
for c in $cases; do
    printf "%-14s" "$c"
    for t in $targets; do
        v=$(awk -v t="$t" -v c="$c" '$1 == t && $2 == c { print $3 }' "$figures")
        old=""
        [ -f "$baseline" ] && old=$(awk -v t="$t" -v c="$c" '$1 == t && $2 == c { print $3 }' "$baseline")
        if [ -n "$old" ]; then
            printf " %18s" "$(awk -v v="$v" -v o="$old" 'BEGIN { printf "%.2f (%+.1f%%)", v, (o > 0 ? 100 * (v - o) / o : 0) }')"
        else
            printf " %18s" "$v"
        fi
    done
    echo
done
[ -z "${notes:-}" ] || printf "%s" "$notes"
if [ -n "$write_baseline" ]; then
    { echo "# Million instructions per second of audio (bench/icount/run.sh)"; echo "# source: $rev"
      echo "# counts of a ${long} s run minus a ${short} s run"; cat "$figures"; } >"$write_baseline"
    echo "figures written to $write_baseline"
fi

# The driver's checksum of the long run (a sum of one output sample per
# block): equal checksums mean the targets computed the same samples, as far
# as that fingerprint can tell.
echo
echo "Output fingerprint of the ${long} s run (targets grouped by equal checksum)"
for c in $cases; do
    groups=""
    for t in $targets; do
        sum=$(awk '{ print $NF }' "$work/$t.$c.$long.stdout")
        groups+="$sum $t"$'\n'
    done
    printf "%-14s %s\n" "$c" "$(printf "%s" "$groups" | sort -s -k1,1 |
        awk '$1 != prev { if (NR > 1) printf " | "; prev = $1 } { printf "%s ", $2 }')"
done
echo "source: $rev"
echo "command: bench/icount/run.sh --targets \"$targets\" --cases \"$cases\" --short $short --long $long${rev_wanted:+ --rev $rev_short}"
