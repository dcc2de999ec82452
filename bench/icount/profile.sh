#!/usr/bin/env bash
# Where the instructions of one case go, per function of the driver, on an
# ARM target: counts of a LONG and a SHORT run with the icount plug-in's
# profile=on, differenced per function, in millions of instructions per
# second of audio. Functions inlined into others count for the caller; code
# in shared libraries (libm, libc, libstdc++) shows as "(no-symbol)". Meant
# for the component and nam cases: the whole plug-in is dlopen()ed, so its
# code is all "(no-symbol)".
#
# Usage: bench/icount/profile.sh <aarch64|armhf|armhf-neon|...> <case> [top, default 15]
#                                [--short 1] [--long 3] [--rev <commit>]
# Needs the target's build-icount-<target> folder built by bench/icount/run.sh
# (build-icount-<target>-<rev> with --rev, as run.sh --rev builds it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
shared=${MPC_SHARED_DIR:-$(cd "$root/.." && pwd)/shared}
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
target=$1 case=$2
shift 2
top=15
if [ $# -gt 0 ] && [[ $1 != --* ]]; then top=$1; shift; fi
short=1 long=3 suffix=""
while [ $# -gt 0 ]; do
    case $1 in
        --short) short=$2; shift 2 ;;
        --long) long=$2; shift 2 ;;
        --rev) suffix=-$(git -C "$root" rev-parse --short "$2^{commit}"); shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

case $target in
    aarch64) emu=qemu-aarch64 sysroot=/usr/aarch64-linux-gnu ;;
    armhf*) emu=qemu-arm sysroot=/usr/arm-linux-gnueabihf ;;
    *) echo "profile.sh counts ARM targets only" >&2; exit 2 ;;
esac
dir=$root/build-icount-$target$suffix
driver=$dir/bench/icount/IcountDriver
[ -x "$driver" ] || { echo "$driver is not built; run bench/icount/run.sh --targets $target first" >&2; exit 1; }
extra=""
case $case in
    plugin-*) extra=$(ls "$dir"/Brackenvale-*/Brackenvale.so) ;;
    nam) extra=$shared/nam/models/wavenet_a1_standard.nam ;;
esac
plugin_dir=$root/build-icount-plugin
make -s -C "$here/qemu" OUT="$plugin_dir"
work=$(mktemp -d /tmp/icount-profile.XXXXXX)
trap 'rm -rf "$work"' EXIT

for s in "$short" "$long"; do
    "$emu" -L "$sysroot" -plugin "$plugin_dir/libicount.so,profile=on" -d plugin -D "$work/$s.log" \
        "$driver" "$case" "$s" $extra >/dev/null
done

echo "$target$suffix $case: million instructions per second of audio per function (${long} s run minus ${short} s run)"
awk -v s="$short" -v l="$long" -v top="$top" -v shortlog="$work/$short.log" '
    $1 == "icount-symbol" {
        name = $3; for (i = 4; i <= NF; ++i) name = name " " $i
        if (FILENAME == shortlog) a[name] = $2; else b[name] = $2
    }
    $1 == "icount" { split($2, kv, "="); if (FILENAME == shortlog) ta = kv[2]; else tb = kv[2] }
    END {
        for (n in b) d[n] = (b[n] - a[n]) / (l - s)
        total = (tb - ta) / (l - s)
        printf "%10.2f  %5.1f%%  %s\n", total / 1e6, 100, "(all)"
        for (k = 0; k < top; ++k) {
            best = ""; for (n in d) if (best == "" || d[n] > d[best]) best = n
            if (best == "" || d[best] <= 0) break
            printf "%10.2f  %5.1f%%  %s\n", d[best] / 1e6, 100 * d[best] / total, best
            delete d[best]
        }
    }' "$work/$short.log" "$work/$long.log" | c++filt | cut -c1-160
