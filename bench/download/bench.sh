#!/bin/bash
# Times the program's HTTP download (DownloadHTTP: HEAD probe, GET into a
# temporary sibling, fsync, rename) against `curl -s -o` followed by a sync of
# the file (the same durability), for the same file served on loopback by
# python3 -m http.server, and prints the ratio of the median times (goal: at
# most 1.10).
#   bench/download/bench.sh [size in MiB] [rounds]
# Environment: BUILD_DIR, the build folder (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
size_mib=${1:-256}
rounds=${2:-5}
build=${BUILD_DIR:-$root/build}

cmake "$build" -DKOVASPLIT_BENCH=ON >/dev/null
cmake --build "$build" --target downloadbench -j2 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kovadlbench.XXXXXX")
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cp "$build/bench/downloadbench" "$work/downloadbench"

mkdir "$work/served"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/served/file.bin"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 "$port" --directory "$work/served" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
url="http://127.0.0.1:$port/file.bin"

now() { date +%s.%N; }
timed() {
  local tool=$1 start end
  rm -f "$work/out.bin"
  start=$(now)
  if [ "$tool" = ours ]; then "$work/downloadbench" "$url" "$work/out.bin"; else curl -s -o "$work/out.bin" "$url" && sync "$work/out.bin"; fi
  end=$(now)
  cmp -s "$work/served/file.bin" "$work/out.bin" || { echo "$tool: download differs" >&2; exit 1; }
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
  for tool in $( ((i % 2)) && echo "curl ours" || echo "ours curl"); do
    t=$(timed "$tool")
    if [ "$tool" = ours ]; then ours+=("$t"); else theirs+=("$t"); fi
  done
done
m_ours=$(median "${ours[@]}")
m_curl=$(median "${theirs[@]}")
printf 'file %d MiB, %d rounds: DownloadHTTP median %.3f s, curl+sync median %.3f s, ratio %.3f (goal <= 1.10)\n' \
  "$size_mib" "$rounds" "$m_ours" "$m_curl" "$(echo "$m_ours / $m_curl" | bc -l)"
