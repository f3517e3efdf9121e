#!/bin/bash
# Times the program's packing (Etape_ZipFile through the 7-Zip library) against
# `7z a -t7z -mx=3 -mtc=on -p...` and its FTP deposit (EtapeDepotFTP) against
# `curl -T`, on the same database-like input, and prints the ratios of the
# median wall times (goal: at most 1.05), of the median CPU times (user +
# system, steadier on a busy machine) and the peak memory of each.
#   bench/archive/bench.sh [build folder] [size in MiB] [rounds] [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
size_mib=${2:-256}
rounds=${3:-3}
folder=${4:-${TMPDIR:-/tmp}}

cmake "$build" -DKOVASPLIT_BENCH=ON >/dev/null
cmake --build "$build" --target archivebench -j2 >/dev/null
work=$(mktemp -d "$folder/kovaarchivebench.XXXXXX")
ftp_pid=
cleanup() {
  [ -n "$ftp_pid" ] && kill "$ftp_pid" 2>/dev/null && wait "$ftp_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/bench/archivebench" "$work/archivebench"

base=BENCH_20240101_120000
/usr/bin/python3 "$here/make_input.py" "$work/$base.ib" "$size_mib"
printf '[SPLIT]\r\nSENDER=BENCH\r\n' >"$work/$base.inf"
password=bench-Password
export KOVASPLIT_ARCHIVEPASSWORD=$password
sync

# Runs a command under /usr/bin/time and appends "<wall seconds> <peak RSS
# KiB> <CPU seconds>" to the array named first.
timed() {
  local -n into=$1
  shift
  if ! /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"; then
    cat "$work/err.txt" >&2
    exit 1
  fi
  into+=($(awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$work/time.txt"))
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
report() { # label, count, then the program's triples and the reference's
  local label=$1 n=$2
  shift 2
  local ours=("${@:1:n}") theirs=("${@:n+1}")
  local ot=() orss=() ocpu=() tt=() trss=() tcpu=()
  for ((i = 0; i < n; i += 3)); do
    ot+=("${ours[i]}") orss+=("${ours[i+1]}") ocpu+=("${ours[i+2]}")
    tt+=("${theirs[i]}") trss+=("${theirs[i+1]}") tcpu+=("${theirs[i+2]}")
  done
  local mo mt co ct
  mo=$(median "${ot[@]}") mt=$(median "${tt[@]}") co=$(median "${ocpu[@]}") ct=$(median "${tcpu[@]}")
  printf '%s: wall program %.2f s (runs: %s), reference %.2f s (runs: %s), ratio %s\n' "$label" "$mo" \
    "${ot[*]}" "$mt" "${tt[*]}" "$(ratio "$mo" "$mt")"
  printf '%s: CPU program %.2f s, reference %.2f s, ratio %s\n' "$label" "$co" "$ct" "$(ratio "$co" "$ct")"
  printf '%s: peak RSS program %d MiB, reference %d MiB\n' "$label" \
    $(($(median "${orss[@]}") / 1024)) $(($(median "${trss[@]}") / 1024))
}

printf 'input: %d MiB (%s), %d rounds in alternating order, %s CPUs, load %s\n' "$size_mib" \
  "$(df -T "$work" | awk 'NR==2 {print $2}')" "$rounds" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- Packing -------------------------------------------------------------
ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
  for tool in $( ((i % 2)) && echo "7z ours" || echo "ours 7z"); do
    sync
    if [ "$tool" = ours ]; then
      rm -f "$work/$base.split"
      timed ours "$work/archivebench" zip "$work/$base.ib" "$work/$base.inf"
    else
      rm -f "$work/reference.7z"  # 7z a would update an existing archive
      timed theirs 7z a -t7z -mx=3 -mtc=on "-p$password" "$work/reference.7z" "$work/$base.ib" "$work/$base.inf"
    fi
  done
done
7z t "-p$password" "$work/$base.split" >/dev/null || { echo "the program's archive does not test" >&2; exit 1; }
printf 'archive sizes: program %d bytes, reference %d bytes\n' "$(stat -c %s "$work/$base.split")" \
  "$(stat -c %s "$work/reference.7z")"
report packing "${#ours[@]}" "${ours[@]}" "${theirs[@]}"

# --- Upload ----------------------------------------------------------------
mkdir -p "$work/ftproot/dossier"
/usr/bin/python3 "$root/tests/tools/ftpserver.py" --root "$work/ftproot" --user bench --password "$password" \
  >"$work/ftp.out" &
ftp_pid=$!
for _ in $(seq 100); do grep -q READY "$work/ftp.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/READY/ {print $2}' "$work/ftp.out")
export KOVA_BENCH_FTP_PASSWORD=$password
ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
  for tool in $( ((i % 2)) && echo "curl ours" || echo "ours curl"); do
    if [ "$tool" = ours ]; then
      timed ours "$work/archivebench" ftp "$work/$base.split" 127.0.0.1 "$port" bench dossier
    else
      timed theirs curl -sS -u "bench:$password" -T "$work/$base.split" "ftp://127.0.0.1:$port/dossier/curl.split"
    fi
  done
done
cmp -s "$work/$base.split" "$work/ftproot/dossier/$base.split" || { echo "uploaded file differs" >&2; exit 1; }
report upload "${#ours[@]}" "${ours[@]}" "${theirs[@]}"
