#!/bin/bash
# Builds the libFuzzer targets (fuzz/, with clang, in their own build folder)
# and runs each for a bounded time from its seed corpus (fuzz/corpus/<name>/).
# Exits non-zero when a target crashes, leaks, times out or breaks an
# invariant; the input that did it is kept in $BUILD_DIR/artifacts/.
#
# Usage: scripts/fuzz.sh
# Environment:
#   FUZZ_SECONDS   seconds per target (default 20); 0 replays the seed corpora only
#   FUZZ_TARGETS   names to run, e.g. "ini_file ftp_listing" (default: all)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
# Reproduce a finding: $BUILD_DIR/fuzz/fuzz_<name> <artifact file>
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-20}

# name, largest input in bytes (roughly the biggest real file worth mutating)
declare -A MAX_LEN=(
  [ini_file]=4096
  [range_file]=4096
  [log_storage]=4480  # seven 640-byte records
  [env_files]=2048
  [ftp_listing]=4096
  [minisplit_record]=1024
  [cleaning_script]=4096
)
ALL_TARGETS="ini_file range_file log_storage env_files ftp_listing minisplit_record cleaning_script"
TARGETS=${FUZZ_TARGETS:-$ALL_TARGETS}
for name in $TARGETS; do
  [[ -n "${MAX_LEN[$name]:-}" ]] || { echo "fuzz.sh: unknown target '$name' (known: $ALL_TARGETS)" >&2; exit 2; }
done

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

# -O1 with line tables: the usual trade between speed and readable reports.
# The core is compiled by clang here, so its lock rules are checked too
# (thread-safety analysis, findings fail the build).
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DKOVASPLIT_FUZZ=ON -DKOVASPLIT_THREAD_SAFETY=ON -DKOVASPLIT_TESTS=OFF -DKOVASPLIT_WITH_QT=OFF -DKOVASPLIT_BENCH=OFF >/dev/null
targets=(--target fuzzers)
if [[ $TARGETS != "$ALL_TARGETS" ]]; then
  targets=()
  for name in $TARGETS; do targets+=(--target "fuzz_$name"); done
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"

# Working corpora and the targets' input files live in a folder removed at the
# end (in memory when /dev/shm is usable: the ini writer syncs each file).
parent=/dev/shm
[[ -d $parent && -w $parent ]] || parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$parent/kovafuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$BUILD_DIR/artifacts"
export KOVASPLIT_FUZZ_TMPDIR="$work/tmp"
# UBSan findings stop the target (the core is built with -fno-sanitize-recover
# too); ASan reports leaks at exit.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}

failed=()
for name in $TARGETS; do
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  args=(-max_len="${MAX_LEN[$name]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$BUILD_DIR/artifacts/$name-")
  [[ -f fuzz/dict/$name.dict ]] && args+=(-dict="fuzz/dict/$name.dict")
  if [[ $SECONDS_EACH == 0 ]]; then
    args+=(-runs=0)
  else
    args+=(-max_total_time="$SECONDS_EACH")
  fi
  echo "=== fuzz_$name (${SECONDS_EACH}s, max_len ${MAX_LEN[$name]})"
  # One process (no -jobs/-workers): the machine is shared. The pipeline's
  # status is the fuzzer's (pipefail); tail only shortens the log.
  if ! "$BUILD_DIR/fuzz/fuzz_$name" "${args[@]}" "$corpus" 2>&1 | tail -n 60; then
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs in $BUILD_DIR/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
