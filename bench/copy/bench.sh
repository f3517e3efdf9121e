#!/bin/bash
# Times the program's file copy (KernelCopyFile) against cp on the same disk
# and prints the ratio of the median times (goal: at most 1.05): once as the
# run sees it (the copy's own time), once including the sync that writes the
# data out.
#   bench/copy/bench.sh [folder on the disk to measure] [size in MiB] [rounds]
# Environment: BUILD_DIR, the build folder (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=${1:-${TMPDIR:-/tmp}}
size_mib=${2:-1024}
rounds=${3:-5}
build=${BUILD_DIR:-$root/build}

cmake "$build" -DKOVASPLIT_BENCH=ON >/dev/null
cmake --build "$build" --target copybench -j2 >/dev/null
work=$(mktemp -d "$folder/kovacopybench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/bench/copybench" "$work/copybench"

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/source.ib"
sync

now() { date +%s.%N; }
# One timed copy onto a fresh name; with "sync" the time includes writing the
# data to the disk. The page cache is flushed before each copy.
timed_copy() {
  local tool=$1 flush=$2
  rm -f "$work/copy.ib"
  sync
  local start end
  start=$(now)
  if [ "$tool" = ours ]; then "$work/copybench" "$work/source.ib" "$work/copy.ib"; else cp "$work/source.ib" "$work/copy.ib"; fi
  [ "$flush" = sync ] && sync
  end=$(now)
  cmp -s "$work/source.ib" "$work/copy.ib" || { echo "$tool: copy differs from source" >&2; exit 1; }
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf 'file: %d MiB on %s (%s), %d rounds, tools in alternating order\n' "$size_mib" "$folder" \
  "$(df -T "$folder" | awk 'NR==2 {print $2}')" "$rounds"
for flush in nosync sync; do
  ours=() theirs=()
  for ((i = 0; i < rounds; i++)); do
    for tool in $( ((i % 2)) && echo "cp ours" || echo "ours cp"); do
      t=$(timed_copy "$tool" "$flush")
      if [ "$tool" = ours ]; then ours+=("$t"); else theirs+=("$t"); fi
    done
  done
  m_ours=$(median "${ours[@]}")
  m_cp=$(median "${theirs[@]}")
  printf '[%s] KernelCopyFile median %.3f s, cp median %.3f s, ratio %.3f (goal <= 1.05)\n' "$flush" \
    "$m_ours" "$m_cp" "$(echo "$m_ours / $m_cp" | bc -l)"
done
