#!/usr/bin/env bash
# The cost of the slowest single process call after each host or player
# event, in guest instructions of 64-frame calls of the whole plug-in, at
# 48 and 192 kHz, with "Amp On" off and on (the standard WaveNet and a
# one-second cabinet): EventCostDriver under qemu-user with the icount
# plug-in's marks, which count every call on its own (see EventCost.cpp).
# Deterministic: the same build gives the same figures on any machine.
#
# Usage: bench/icount/events.sh [--targets "aarch64 armhf"] [--jobs 4] [--no-build]
# Builds build-icount-<target> (Release) as run.sh does, from the working tree.
# Prints, per event, the slowest call after it and the slowest of the 8
# calls before it, in thousands of instructions; then the steady calls
# (slowest and median of a second of the score), the goals (with the amp
# off no event call above 300 000; with it on none more than 300 000 above
# the steady slowest; the rest of a program change's glide, which spans the
# score's note boundaries as the steady second does, none more than 300 000
# above the steady slowest either) and a hash of every output sample per case, equal
# between two builds that compute the same samples. Exits non-zero if a run
# fails or a goal is missed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
shared=${MPC_SHARED_DIR:-$(cd "$root/.." && pwd)/shared}
model=$shared/nam/models/wavenet_a1_standard.nam

targets=aarch64
jobs=4
build=1
while [ $# -gt 0 ]; do
    case $1 in
        --targets) targets=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ -f "$model" ] || { echo "no model at $model (set MPC_SHARED_DIR)" >&2; exit 1; }

bdir() { echo "$root/build-icount-$1"; }

plugin_dir=$root/build-icount-plugin
icount=$plugin_dir/libicount.so
work=$(mktemp -d /tmp/icount-events.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The counter, and a check that a mark sees the count up to its call.
make -s -C "$here/qemu" OUT="$plugin_dir"
aarch64-linux-gnu-gcc -nostdlib -static -o "$plugin_dir/marks-aarch64" "$here/selftest/marks-aarch64.S"
qemu-aarch64 -plugin "$icount,threads=on,marks=on" -d plugin -D "$work/self.log" "$plugin_dir/marks-aarch64"
if [ "$(sed -n 's/^icount-mark //p' "$work/self.log" | tr '\n' ' ')" != "1 200006 " ]; then
    echo "icount marks self-test failed:" >&2
    cat "$work/self.log" >&2
    exit 1
fi

emulator() {
    case $1 in
        aarch64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
        armhf) echo "qemu-arm -L /usr/arm-linux-gnueabihf" ;;
        *) echo "unknown target $1 (aarch64, armhf)" >&2; exit 2 ;;
    esac
}
for t in $targets; do
    emulator "$t" >/dev/null
    dir=$(bdir "$t")
    if [ "$build" = 1 ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPC_TESTS=OFF -DMPC_SHARED_DIR="$shared" \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$t.cmake" >"$work/configure-$t.log" 2>&1 ||
            { cat "$work/configure-$t.log" >&2; echo "configure failed for $t" >&2; exit 1; }
        cmake --build "$dir" --target EventCostDriver IcountDriver -j "$jobs" >"$work/build-$t.log" 2>&1 ||
            { tail -40 "$work/build-$t.log" >&2; echo "build failed for $t" >&2; exit 1; }
    fi
    # Two models (the standard WaveNet under two names) and two cabinets.
    content=$dir/event-content
    mkdir -p "$content/Models" "$content/IRs"
    cp "$model" "$content/Models/a.nam"
    cp "$model" "$content/Models/b.nam"
    for c in a b; do
        $(emulator "$t") "$dir/bench/icount/IcountDriver" make-cabinet "$content/IRs/$c.wav"
    done
done

cases="48000:off 48000:on 192000:off 192000:on"
run_one() {  # target rate amp
    local out=$work/$1.$2.$3 dir
    dir=$(bdir "$1")
    $(emulator "$1") -plugin "$icount,threads=on,marks=on" -d plugin -D "$out.log" \
        "$dir/bench/icount/EventCostDriver" "$2" "$3" "$dir/event-content" >"$out.stdout" 2>"$out.stderr" ||
        { echo "failed: $1 $2 $3" >&2; cat "$out.stderr" >&2; return 1; }
}
pids=()
for t in $targets; do
    for c in $cases; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        run_one "$t" "${c%:*}" "${c#*:}" &
        pids+=($!)
    done
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
[ "$failed" = 0 ] || exit 1

# Per call: the difference of its two marks less that of the calibration
# pair, labelled in order. Per label: the slowest call, and for "steady" also
# the median.
for t in $targets; do
    for c in $cases; do
        out=$work/$t.${c%:*}.${c#*:}
        sed -n 's/^icount-mark //p' "$out.log" >"$out.marks"
        sed -n 's/^call //p' "$out.stdout" >"$out.labels"
        awk 'NR == FNR { mark[NR] = $0; marks = NR; next }
             { label[FNR] = $0; calls = FNR }
             END {
                 if (marks != 2 * calls) { print "marks " marks " for " calls " calls" > "/dev/stderr"; exit 1 }
                 for (i = 2; i <= calls; ++i)
                     printf "%s\t%d\n", label[i], (mark[2 * i] - mark[2 * i - 1]) - (mark[2] - mark[1])
             }' "$out.marks" "$out.labels" >"$out.calls" || { echo "marks and calls do not pair up in $out" >&2; exit 1; }
        awk -F'\t' '!($1 in w) || $2 > w[$1] { w[$1] = $2 } END { for (l in w) printf "%s\t%d\n", l, w[l] }' \
            "$out.calls" >"$out.figures"
        awk -F'\t' '$1 == "steady" { print $2 }' "$out.calls" | sort -n |
            awk '{ v[NR] = $1 } END { printf "steady-median\t%d\n", v[int((NR + 1) / 2)] }' >>"$out.figures"
    done
done

figure() { awk -F'\t' -v l="$2" '$1 == l { print $2 }' "$work/$1.figures"; }
events="first call after effMainsChanged(1)|wheel-set change|program change|program glide|program reselect|setChunk|bulk set|model swap|cabinet swap|rotary off|rotary on|reverb type change|delay on|reverb on|suspend and resume"
rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then rev+=" with uncommitted changes"; fi
missed=""
for t in $targets; do
    echo
    echo "Slowest single 64-frame process call, $t instructions in thousands: after the event"
    echo "(and in brackets the slowest of the 8 calls before it); source $rev"
    printf "%-38s" event
    for c in $cases; do printf " %20s" "${c%000:*} kHz amp ${c#*:}"; done
    echo
    IFS='|' read -ra names <<<"$events"
    for e in "${names[@]}"; do
        printf "%-38s" "$e"
        for c in $cases; do
            f=$t.${c%:*}.${c#*:}
            v=$(figure "$f" "$e") b=$(figure "$f" "before $e")
            printf " %20s" "$(awk -v v="$v" -v b="${b:-0}" 'BEGIN { printf "%.1f (%.1f)", v / 1000, b / 1000 }')"
            steady=$(figure "$f" steady) limit=300000
            # The glide's second has note boundaries in it, as the steady second has.
            [ "${c#*:}" = off ] && [ "$e" != "program glide" ] || limit=$((steady + 300000))
            [ "$v" -le "$limit" ] || missed+="  $t ${c%000:*} kHz amp ${c#*:}: $e $v > $limit"$'\n'
        done
        echo
    done
    printf "%-38s" "steady: slowest (median)"
    for c in $cases; do
        f=$t.${c%:*}.${c#*:}
        printf " %20s" "$(awk -v v="$(figure "$f" steady)" -v m="$(figure "$f" steady-median)" \
            'BEGIN { printf "%.1f (%.1f)", v / 1000, m / 1000 }')"
    done
    echo
    echo "output hashes:"
    for c in $cases; do
        printf "  %-16s %s\n" "${c%000:*} kHz amp ${c#*:}" "$(sed -n 's/^output-hash //p' "$work/$t.${c%:*}.${c#*:}.stdout")"
    done
done
echo
echo "goals: amp off, no call after an event above 300 000 instructions; amp on, none more than"
echo "300 000 above the steady slowest call, nor, with either, a call of the program glide, which"
echo "spans note boundaries as the steady calls do"
for t in $targets; do
    for c in $cases; do
        steady=$(figure "$t.${c%:*}.${c#*:}" steady)
        [ "${c#*:}" = on ] || [ "$steady" -le 300000 ] ||
            echo "note: $t ${c%000:*} kHz amp ${c#*:}: the steady slowest call (at a note boundary) is $steady"
    done
done
if [ -n "$missed" ]; then
    printf "missed:\n%s" "$missed"
    exit 1
fi
echo "met"
