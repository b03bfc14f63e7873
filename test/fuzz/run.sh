#!/usr/bin/env bash
# Fuzzes the codec against the literal passes, then merges what was found
# into the committed corpora, minimised.
#
#   test/fuzz/run.sh [SECONDS] [JOBS] [TARGET...]
#
# Targets (all three by default), each in test/fuzz/<target>/ with its corpus
# (corpus/) and dictionary (<target>.dict):
#   codec         fuzz_codec: compression and decompression of UTF-8 text
#                 against the literal passes
#   decompress    fuzz_decompress: decompression into exact buffers, in any
#                 order of the glyphs
#   string_paths  fuzz_string_paths: the UTF-16, Latin-1 and in-place paths
#                 against the UTF-8 one and the literal passes (its dictionary
#                 adds to codec.dict)
#
# Builds the targets with clang (libFuzzer, ASan, UBSan) in build-fuzz/, and
# runs each in turn: JOBS fuzzing processes (default: all cores) for SECONDS
# each (default 60) on a scratch copy of its corpus, which is then rewritten
# as the minimum of the two (`-set_cover_merge=1` where libFuzzer has it,
# which keeps far fewer files than `-merge=1` for the same features). Prints
# the executions of each target and in all. A failing input is left in
# build-fuzz/artifacts/ and the script exits non-zero. MAX_LEN (default 1024)
# caps the length of generated inputs: shorter ones run several times faster,
# since the literal passes dominate each execution.
set -euo pipefail

seconds=${1:-60}
max_len=${MAX_LEN:-1024}
jobs=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(codec decompress string_paths)
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz

command -v clang++ >/dev/null || { echo "test/fuzz/run.sh: clang++ not found (libFuzzer needs clang)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLYPH_CODEC_FUZZ=ON -DGLYPH_CODEC_TESTS=OFF >/dev/null

merged=$(mktemp -d)
trap 'rm -rf "$merged"' EXIT
total=0

for target in "${targets[@]}"; do
  case $target in
    codec | decompress) dicts=() ;;
    string_paths) dicts=("$root/test/fuzz/codec/codec.dict") ;;
    *) echo "test/fuzz/run.sh: no target $target (codec, decompress, string_paths)" >&2; exit 2 ;;
  esac
  corpus=$root/test/fuzz/$target/corpus
  dicts+=("$root/test/fuzz/$target/$target.dict")
  cmake --build "$build" --target "fuzz_$target" -j"$jobs" >/dev/null
  fuzzer=$build/test/fuzz/fuzz_$target
  work=$build/corpus-work/$target
  logs=$build/logs/$target
  artifacts=$build/artifacts/$target
  dict=$build/$target.dict
  cat "${dicts[@]}" >"$dict"
  rm -rf "$logs"
  mkdir -p "$work" "$logs" "$artifacts" "$corpus"
  cp -n "$corpus"/* "$work"/ 2>/dev/null || true

  echo "fuzz_$target: $jobs jobs for ${seconds}s each"
  status=0
  # libFuzzer writes fuzz-N.log for each job into the working directory.
  (cd "$logs" && "$fuzzer" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
    -max_len="$max_len" -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" >/dev/null 2>&1) || status=$?

  execs=$(grep -h '^stat::number_of_executed_units' "$logs"/fuzz-*.log | awk '{s += $2} END {print s + 0}')
  total=$((total + execs))
  echo "fuzz_$target: executions: $execs"

  if [ "$status" -ne 0 ] || compgen -G "$artifacts/*" >/dev/null; then
    echo "test/fuzz/run.sh: fuzz_$target found a failure; see $logs and $artifacts" >&2
    grep -h -A6 -E 'disagrees|runtime error|ERROR: AddressSanitizer' "$logs"/fuzz-*.log | head -12 >&2 || true
    exit 1
  fi

  merge=-merge=1
  flags=$("$fuzzer" -help=1 2>&1 || true)
  if grep -q '^ *set_cover_merge' <<<"$flags"; then merge=-set_cover_merge=1; fi
  rm -rf "${merged:?}"/*
  "$fuzzer" "$merge" -max_len=1024 "$merged" "$corpus" "$work" >"$logs/merge.log" 2>&1
  rm -f "$corpus"/*
  cp "$merged"/* "$corpus"/
  echo "fuzz_$target: corpus: $(ls "$corpus" | wc -l) files, $(cat "$corpus"/* | wc -c) bytes"
done

echo "executions in all: $total"
