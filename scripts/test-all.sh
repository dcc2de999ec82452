#!/bin/bash
# Runs every test of the project, stage by stage, and prints one summary line
# per stage (ctest's own closing line included) and the time each took.
#
#   scripts/test-all.sh [stage...]     default: every stage, in this order
#
# Stages:
#   format   every C++ source as .clang-format lays it out (clang-format)
#   tidy     clang-tidy with .clang-tidy's checks over every .cpp of a clang
#            configure's compilation database (fuzzers included); a finding
#            fails
#   native   g++ Release build with warnings as errors; every CTest test
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer build; every test
#   tsan     ThreadSanitizer build; the tests labelled "tsan" (none found fails)
#   fuzz     clang build with libFuzzer and warnings as errors; each fuzzer
#            of fuzzers.txt runs for FUZZ_SECONDS (default 60), several at
#            once; a crash or an empty list fails
#   aarch64  cross build for 64-bit ARM; every test under qemu-aarch64, and
#            the demo's renders; the plug-in, stripped, in dist/Brackenvale-aarch64/
#   armhf    the same for 32-bit ARM (qemu-arm), dist/Brackenvale-armhf/
#   ardour   Debian's Ardour 7 scans, loads, plays, saves and reloads the plug-in
#
# Environment: JOBS (parallel jobs, default: the number of processors),
# FUZZ_SECONDS, BUILD_ROOT (where the build folders go, default the
# repository), MPC_SHARED_DIR (the shared models and vectors, default
# ../shared), MPC_REQUIRE_SHARED=ON (default when CI=true; .ci/run sets it):
# every stage's configure sees it, and a test that finds its shared data
# missing fails instead of skipping. The summary counts skipped tests.
# Build folders are made afresh; nothing is cached between runs.
# Logs go to BUILD_ROOT/build-ci-logs/.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-60}
build_root=${BUILD_ROOT:-$root}
all_stages="format tidy native asan tsan fuzz aarch64 armhf ardour"
stages=${*:-$all_stages}
logdir=$build_root/build-ci-logs
rm -rf "$logdir"
mkdir -p "$logdir"
summary=()
failed=0

note() { printf '\n=== %s\n' "$*"; }

# configure <folder> <cmake args...>
configure() {
  local dir=$1
  shift
  local log=$logdir/$(basename "$dir").configure.log
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

# build <folder> [targets...]: keeps going past a failed file, so that the
# tests that did build still run; the stage fails either way.
build() {
  local dir=$1
  shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$dir" -j "$jobs" "${targets[@]}" -- -k 0
}

# run_ctest <folder> <stage> [ctest args...]: records ctest's closing line
# and the number of tests skipped; no test found fails.
run_ctest() {
  local dir=$1 stage=$2
  shift 2
  local log=$logdir/$stage-ctest.log
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 "$@") >"$log" 2>&1
  local rc=$?
  tail -n 40 "$log"
  local line
  line=$(grep -E '[0-9]+% tests passed|No tests were found' "$log" | tail -n 1)
  [ -n "$line" ] || line="ctest printed no result"
  local skipped
  skipped=$(grep -c '(Skipped)$' "$log")
  [ "$skipped" -gt 0 ] && line="$line; $skipped skipped"
  ctest_line=$line
  grep -q 'No tests were found' "$log" && return 1
  return $rc
}

stage_native() {
  local dir=$build_root/build-ci-native
  configure "$dir" -DMPC_WERROR=ON || return 1
  build "$dir"
  local built=$?
  # The Ardour test has a stage of its own (below), with its own summary line.
  run_ctest "$dir" native -LE ardour && [ $built -eq 0 ]
}

stage_asan() {
  local dir=$build_root/build-ci-asan
  configure "$dir" -DMPC_SANITIZE="address;undefined" -DMPC_BENCH=OFF || return 1
  build "$dir"
  local built=$?
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$dir" asan && [ $built -eq 0 ]
}

stage_format() {
  local files bad=0 f
  files=$(cd "$root" && git ls-files '*.cpp' '*.h' | grep -v '^bench/icount/qemu/')
  for f in $files; do
    clang-format --dry-run -Werror "$root/$f" >/dev/null 2>&1 || { echo "not formatted: $f"; bad=$((bad + 1)); }
  done
  ctest_line="format: $(echo "$files" | wc -w) files, $bad not formatted"
  [ $bad -eq 0 ]
}

stage_tidy() {
  local dir=$build_root/build-ci-tidy
  command -v clang-tidy >/dev/null || { ctest_line="tidy: clang-tidy not found"; return 1; }
  # Configured for clang, whose parser clang-tidy is (it knows no g++-only
  # flag such as -Wno-restrict); nothing is built, no source is generated.
  CC=clang CXX=clang++ configure "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMPC_FUZZ=ON || return 1
  local files
  files=$(grep -o '"file": "[^"]*"' "$dir/compile_commands.json" | cut -d'"' -f4 | grep "^$root/.*\.cpp$" |
    sort -u)
  local out=$logdir/tidy
  mkdir -p "$out"
  # One log per file. A header's finding comes from every file that includes
  # it and counts once; a file that fails with no finding (a crash) fails too.
  echo "$files" | xargs -P "$jobs" -I{} sh -c \
    'clang-tidy -p "$1" --quiet "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1 || echo "$2"' \
    sh "$dir" {} "$out" >"$logdir/tidy-failed.txt"
  local findings nfind
  findings=$(cat "$out"/*.log | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\]$' | sort -u)
  nfind=$(echo -n "$findings" | grep -c '^')
  [ "$nfind" -gt 0 ] && echo "$findings" | sed "s|^$root/||"
  [ "$nfind" -eq 0 ] && [ -s "$logdir/tidy-failed.txt" ] &&
    sed 's/^/clang-tidy failed: /' "$logdir/tidy-failed.txt"
  ctest_line="tidy: $(echo "$files" | wc -w) files, $nfind findings"
  [ "$nfind" -eq 0 ] && [ ! -s "$logdir/tidy-failed.txt" ]
}

stage_tsan() {
  local dir=$build_root/build-ci-tsan
  configure "$dir" -DMPC_SANITIZE=thread -DMPC_BENCH=OFF || return 1
  build "$dir"
  local built=$?
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$dir" tsan -L tsan &&
    [ $built -eq 0 ]
}

stage_fuzz() {
  local dir=$build_root/build-ci-fuzz
  # The fuzzers live under tests/; only their targets are built.
  CC=clang CXX=clang++ configure "$dir" -DMPC_FUZZ=ON -DMPC_SANITIZE="address;undefined" -DMPC_BENCH=OFF \
    -DMPC_WERROR=ON || return 1
  if [ ! -s "$dir/fuzzers.txt" ]; then
    ctest_line="fuzz: no fuzzers listed in fuzzers.txt"
    return 1
  fi
  local names
  names=$(cut -f1 "$dir/fuzzers.txt" | tr '\n' ' ')
  build "$dir" $names || return 1
  local n=0 crashed=0 pids=() name corpus
  # Several fuzzers at once, each on one core, each for fuzz_seconds.
  while IFS=$'\t' read -r name corpus; do
    [ -n "$name" ] || continue
    local work=$dir/fuzz-$name
    mkdir -p "$work/corpus"
    [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus/" 2>/dev/null
    (cd "$work" && "$dir/$(cd "$dir" && find . -type f -name "$name" -perm -u+x | head -n 1)" \
      -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      corpus >"$logdir/fuzz-$name.log" 2>&1) &
    pids+=("$!:$name")
    n=$((n + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  done <"$dir/fuzzers.txt"
  local entry
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
      crashed=$((crashed + 1))
      echo "fuzzer ${entry#*:} FAILED:"
      tail -n 30 "$logdir/fuzz-${entry#*:}.log"
    else
      echo "fuzzer ${entry#*:}: $(grep -E 'stat::number_of_executed_units' "$logdir/fuzz-${entry#*:}.log" | tail -n 1)"
    fi
  done
  ctest_line="fuzz: $((n - crashed)) passed, $crashed failed"
  [ "$n" -gt 0 ] || ctest_line="fuzz: fuzzers.txt names no fuzzer"
  [ "$n" -gt 0 ] && [ "$crashed" -eq 0 ]
}

# stage_cross <arch>
stage_cross() {
  local arch=$1 dir=$build_root/build-ci-$1
  configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DMPC_WERROR=ON -DMPC_BENCH=OFF ||
    return 1
  build "$dir"
  local built=$?
  # The deliverable: the tested library without its local symbol tables,
  # checked again after stripping.
  if [ -f "$dir/Brackenvale-$arch/Brackenvale.so" ]; then
    local triple=aarch64-linux-gnu
    [ "$arch" = armhf ] && triple=arm-linux-gnueabihf
    mkdir -p "$root/dist/Brackenvale-$arch"
    "$triple-strip" --strip-unneeded -o "$root/dist/Brackenvale-$arch/Brackenvale.so" \
      "$dir/Brackenvale-$arch/Brackenvale.so" &&
      cmake -DREADELF="$triple-readelf" -DLIBRARY="$root/dist/Brackenvale-$arch/Brackenvale.so" \
        -P "$root/tests/e2e/CheckExports.cmake" || built=1
  fi
  # The demo's render step, with the cross-built host and plug-in under qemu-user.
  local demo=$logdir/$arch-demo.log
  "$root/scripts/demo.sh" --render-only "$dir" "$dir/demo" >"$demo" 2>&1 || { cat "$demo"; built=1; }
  tail -n 2 "$demo"
  run_ctest "$dir" "$arch" && [ $built -eq 0 ]
}

stage_ardour() {
  local dir=$build_root/build-ci-native
  if [ ! -x "$dir/tools/host/mpchost" ]; then
    configure "$dir" || return 1
    build "$dir" mpchost brackenvale_vst || return 1
  fi
  run_ctest "$dir" ardour -L ardour
}

for stage in $stages; do
  note "stage $stage"
  ctest_line=""
  start=$(date +%s)
  case $stage in
    format) stage_format ;;
    tidy) stage_tidy ;;
    native) stage_native ;;
    asan) stage_asan ;;
    tsan) stage_tsan ;;
    fuzz) stage_fuzz ;;
    aarch64 | armhf) stage_cross "$stage" ;;
    ardour) stage_ardour ;;
    *) echo "unknown stage $stage (known: $all_stages)"; false ;;
  esac
  rc=$?
  secs=$(($(date +%s) - start))
  if [ $rc -eq 0 ]; then result=PASSED; else result=FAILED; failed=$((failed + 1)); fi
  summary+=("$(printf '%-8s %s in %4d s  %s' "$stage" "$result" "$secs" "$ctest_line")")
done

note "summary"
printf '%s\n' "${summary[@]}"
total=$(echo "$stages" | wc -w)
echo "stages: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
