#!/usr/bin/env bash
# Builds the C++ tests and the add-ons (the five-function one, the byte
# module with its thread-pool calls, and the fault-injection build of each) with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs the C++ tests and
# the JavaScript tests under them, leaks checked.
#
#   scripts/sanitize.sh            (npm run test:sanitize)
#
# Everything is built in build-asan-cpp/ and build-asan/, so the ordinary
# builds are left alone. Node.js itself is not instrumented: it runs with the
# compiler's ASan runtime preloaded, and loads the instrumented add-ons through
# the GLYPH_CODEC_ADDON and GLYPH_CODEC_BYTES_ADDON test hooks of
# lib/binaries.js (the byte tests also terminate workers with work queued or
# running on the thread pool, and race a worker rewriting shared input). Every report of every process
# (the tests start child processes and workers) goes to build-asan/reports/;
# the run fails if any is written. CXX picks the compiler (g++ by default;
# clang++ works too).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cxx=${CXX:-g++}
jobs=$(nproc 2>/dev/null || echo 2)
reports=$root/build-asan/reports

fail() { echo "scripts/sanitize.sh: $*" >&2; exit 1; }

command -v "$cxx" >/dev/null || fail "the C++ compiler $cxx was not found (set CXX)"
case $("$cxx" --version | head -n 1) in
  *clang*) runtime=$("$cxx" -print-file-name="libclang_rt.asan-$(uname -m).so") ;;
  *) runtime=$("$cxx" -print-file-name=libasan.so) ;;
esac
[ -f "$runtime" ] || fail "the ASan runtime of $cxx was not found (install libasan for g++, libclang-rt-dev for clang++)"
runtime=$(readlink -f "$runtime")

start=$SECONDS

# Stop at the first error, report leaks at exit; only Node.js's and V8's own
# allocations are suppressed (see the file).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
rm -rf "$reports"
mkdir -p "$reports"

# Fails on every ASan or UBSan error, and on every leak with a frame of the
# add-on or of the tests in its stack. Leaks reported inside Node.js and V8
# alone (V8 keeps pointers to them in memory it maps itself, which the leak
# checker does not scan) are counted and shown, not failed on.
check_reports() {
  compgen -G "$reports/*" >/dev/null || return 0
  local ours=0 theirs=0 report
  for report in "$reports"/*; do
    if grep -qE 'ERROR: AddressSanitizer|runtime error' "$report"; then
      echo "--- $report" >&2
      head -n 80 "$report" >&2
      ours=$((ours + 1))
      continue
    fi
    # One leak record per paragraph.
    local mine
    mine=$(awk -v RS= '/(Direct|Indirect) leak/ && /glyph_codec|\/codec\/|\/node\/|\/test\/cpp\//' "$report")
    if [ -n "$mine" ]; then
      echo "--- $report" >&2
      printf '%s\n' "$mine" | head -n 80 >&2
      ours=$((ours + 1))
    else
      # grep -c exits 1 on no match, which set -e would take for a failure.
      local leaks
      leaks=$(grep -cE '^(Direct|Indirect) leak' "$report" || true)
      if [ "$leaks" -eq 0 ]; then
        # Neither an error nor leaks: the sanitizer itself failed.
        echo "--- $report" >&2
        head -n 20 "$report" >&2
        ours=$((ours + 1))
      else
        theirs=$((theirs + leaks))
      fi
    fi
  done
  [ "$theirs" -eq 0 ] || echo "sanitize: $theirs leak records inside Node.js and V8 alone, not the add-on's (in $reports)"
  [ "$ours" -eq 0 ] || fail "sanitizer reports after $1 (above)"
}

echo "sanitize: C++ tests ($cxx)"
cmake -S . -B build-asan-cpp -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLYPH_CODEC_TESTS=ON -DGLYPH_CODEC_SANITIZE=ON >/dev/null
cmake --build build-asan-cpp -j"$jobs" >/dev/null
ctest --test-dir build-asan-cpp --output-on-failure -j"$jobs" >build-asan-cpp/ctest.log 2>&1 ||
  { cat build-asan-cpp/ctest.log >&2; fail "the C++ tests failed under the sanitizers"; }
tail -n 3 build-asan-cpp/ctest.log
check_reports "the C++ tests"

echo "sanitize: add-ons"
CXX=$cxx node node_modules/cmake-js/bin/cmake-js compile --out build-asan --parallel "$jobs" \
  --CDGLYPH_CODEC_SANITIZE=ON --CDGLYPH_CODEC_FAULT_INJECTION=ON >build-asan/build.log 2>&1 ||
  { cat build-asan/build.log >&2; fail "building the instrumented add-ons failed"; }

echo "sanitize: JavaScript tests"
# Left out: build.test.js reads the shipped binary, package.test.js and
# install.test.js pack and install the package with npm (its own binaries,
# not the instrumented ones that the hooks below name), and types.test.js
# compiles the type declarations (TypeScript under the sanitizer runtime
# takes minutes); none of them runs code of the instrumented add-on.
tests=()
for file in test/js/*.test.js test/js/*.test.mjs; do
  case $(basename "$file") in
    build.test.js | package.test.js | install.test.js | types.test.js) ;;
    *) tests+=("$file") ;;
  esac
done
status=0
LD_PRELOAD=$runtime \
GLYPH_CODEC_ADDON=$root/build-asan/Release/glyph_codec.node \
GLYPH_CODEC_BYTES_ADDON=$root/build-asan/Release/glyph_codec_bytes.node \
GLYPH_CODEC_FAULTS_ADDON=$root/build-asan/Release/glyph_codec_faults.node \
GLYPH_CODEC_BYTES_FAULTS_ADDON=$root/build-asan/Release/glyph_codec_bytes_faults.node \
  node --test "${tests[@]}" >build-asan/js-tests.log 2>&1 || status=$?
check_reports "the JavaScript tests"
if [ "$status" -ne 0 ]; then
  cat build-asan/js-tests.log >&2
  fail "the JavaScript tests failed under the sanitizers"
fi
count() { awk -v key="$1" '$1 == "#" && $2 == key { print $3 }' build-asan/js-tests.log; }
cpp=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build-asan-cpp/ctest.log)
echo "sanitize: clean in $((SECONDS - start)) s: $cpp C++ tests, $(count pass) JavaScript tests" \
  "($(count skipped) skipped, $(count todo) todo)"
echo "sanitize: $((cpp + $(count pass))) passed, $(count fail) failed, $(count skipped) skipped"
