#!/usr/bin/env bash
# Where the instructions of one case go, per function of the driver, on an
# ARM target: counts of a LONG and a SHORT run with the icount plug-in's
# profile=on, differenced per function, in millions of instructions per
# second of audio. Functions inlined into others count for the caller; code
# in shared libraries (libm, libc, libstdc++) shows as "(no-symbol)". For the
# plugin-* cases the counts are taken per block address and mapped onto the
# symbols of the dlopen()ed Brackenvale.so (the driver prints where it was
# loaded); code outside it shows as "(outside the plug-in)", and the amp
# loader thread's few instructions are mixed in.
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
    nam-*@*) m=${case#nam-}; extra="$shared/nam/models/${m%@*}.nam ${m##*@}" ;;
    nam-*) extra=$shared/nam/models/${case#nam-}.nam ;;
esac
driver_case=$case
case $case in nam-*) driver_case=nam ;; esac
plugin_dir=$root/build-icount-plugin
make -s -C "$here/qemu" OUT="$plugin_dir"
work=$(mktemp -d /tmp/icount-profile.XXXXXX)
trap 'rm -rf "$work"' EXIT

module=""
for s in "$short" "$long"; do
    opt=profile=on
    case $case in plugin-*) opt=addresses=on ;; esac
    "$emu" -L "$sysroot" -plugin "$plugin_dir/libicount.so,$opt" -d plugin -D "$work/$s.log" \
        "$driver" "$driver_case" "$s" $extra >/dev/null 2>"$work/$s.stderr"
    module=$(sed -n 's/^icount-module \(0x[0-9a-f]*\) .*/\1/p' "$work/$s.stderr")
done

# awk: the total, then the `top` largest entries of per (instructions per
# second of audio by name), largest first, with their share of the total.
print_top='
    function printTop(per, total,    k, best, q) {
        printf "%10.2f  %5.1f%%  %s\n", total / 1e6, 100, "(all)"
        for (k = 0; k < top; ++k) {
            best = ""; for (q in per) if (best == "" || per[q] > per[best]) best = q
            if (best == "" || per[best] <= 0) break
            printf "%10.2f  %5.1f%%  %s\n", per[best] / 1e6, 100 * per[best] / total, best
            delete per[best]
        }
    }'
echo "$target$suffix $case: million instructions per second of audio per function (${long} s run minus ${short} s run)"
if [ -n "$module" ]; then
    # Function symbols of the module: start, size, name (Thumb ones have bit 0 set).
    case $target in aarch64) nm=aarch64-linux-gnu-nm ;; *) nm=arm-linux-gnueabihf-nm ;; esac
    "$nm" -S --defined-only "$extra" | awk 'tolower($3) ~ /^[tw]$/ && NF >= 4 { print $1, $2, $4 }' >"$work/symbols"
    for s in "$short" "$long"; do grep '^icount-address 0x' "$work/$s.log" >"$work/$s.addresses" || true; done
    awk -v s="$short" -v l="$long" -v top="$top" -v base="$module" -v shortfile="$work/$short.addresses" \
        -v symfile="$work/symbols" "$print_top"'
        function hex(t,    i, n) {
            t = tolower(t); sub(/^0x/, "", t); n = 0
            for (i = 1; i <= length(t); ++i) n = n * 16 + index("0123456789abcdef", substr(t, i, 1)) - 1
            return n
        }
        BEGIN {
            b = hex(base); n = 0
            while ((getline line < symfile) > 0) {
                split(line, f, " ")
                start = hex(f[1]); start -= start % 2  # Thumb bit
                sym_start[n] = b + start; sym_end[n] = b + start + hex(f[2]); sym_name[n] = f[3]; ++n
            }
            m = n
        }
        FILENAME == shortfile { a[$2] = $3; next }
        { c[$2] = $3 }
        END {
            # Sort the symbols by start (shell sort).
            for (gap = int(m / 2); gap > 0; gap = int(gap / 2))
                for (i = gap; i < m; ++i) {
                    ts = sym_start[i]; te = sym_end[i]; tn = sym_name[i]
                    for (j = i; j >= gap && sym_start[j - gap] > ts; j -= gap) {
                        sym_start[j] = sym_start[j - gap]; sym_end[j] = sym_end[j - gap]; sym_name[j] = sym_name[j - gap]
                    }
                    sym_start[j] = ts; sym_end[j] = te; sym_name[j] = tn
                }
            total = 0
            for (addr in c) {
                d = (c[addr] - a[addr]) / (l - s)
                total += d
                x = hex(addr); lo = 0; hi = m - 1; found = -1
                while (lo <= hi) {
                    mid = int((lo + hi) / 2)
                    if (sym_start[mid] <= x) { found = mid; lo = mid + 1 } else hi = mid - 1
                }
                name = (found >= 0 && x < sym_end[found]) ? sym_name[found] : "(outside the plug-in)"
                per[name] += d
            }
            printTop(per, total)
        }' "$work/$short.addresses" "$work/$long.addresses" | c++filt | cut -c1-160
    exit 0
fi
awk -v s="$short" -v l="$long" -v top="$top" -v shortlog="$work/$short.log" "$print_top"'
    $1 == "icount-symbol" {
        name = $3; for (i = 4; i <= NF; ++i) name = name " " $i
        if (FILENAME == shortlog) a[name] = $2; else b[name] = $2
    }
    $1 == "icount" { split($2, kv, "="); if (FILENAME == shortlog) ta = kv[2]; else tb = kv[2] }
    END {
        for (n in b) d[n] = (b[n] - a[n]) / (l - s)
        total = (tb - ta) / (l - s)
        printTop(d, total)
    }' "$work/$short.log" "$work/$long.log" | c++filt | cut -c1-160
