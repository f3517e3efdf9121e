#!/bin/bash
# The split benchmark (run by hand, not in CI).
#
# Builds a central database of about SIZE_MIB MiB on the local Firebird server
# (integer identifiers, texts and timestamps) whose catalogue holds STORES
# stores, then runs on the same machine:
#   (c) first, the pages the store databases differ in from the working copy,
#       without and with the sweep of the working copy (see bench/blockpack);
#   (a) kovasplit ib=... sender=ALL mode=complet against loopback FTP and HTTP
#       peers, once per packer of PACKERS (Archive/Packer: "blocks", the
#       default, and "library", every archive through the 7-Zip library),
#       then (b) one `7z a -t7z -mx=3 -p...` of the same database, the
#       reference; (a) and (b) alternate REPEAT times (program, 7z, program,
#       7z, ...), the page cache dropped before each;
#   (d) last, the program once per copy mode of COPY_MODES (default
#       "shutdown backuplock", bench/copymodes.sh; COPY_MODES="" skips it),
#       with the central database's offline time and the copy's wall time.
# The table (bench/blockpack/split-summary.py, medians with min-max over the
# repeats) gives per packer each goal with its figure and "ok" or "NOT MET":
#   whole run / one 7z packing (<= 1.5 up to 8 stores, <= 2.0 above);
#   process CPU (user+sys) / 7z's CPU (<= 1.15);
#   per store, the wall time beyond the common compression (from its status
#   "[OK]" to "Suppresion fichier temporaire", divided by the stores) / one 7z
#   packing (<= 0.02);
#   the central database's offline time (run report, shutdown copy mode;
#   <= 0.2 s, the goal on XFS);
#   the bytes written per store (median of the log) against its archive plus
#   two blocks (the goal on XFS);
#   with FTP_RATE, whole run <= common compression + the uploads' wire time +
#   one store's packing, and the same for the run from the start of its
#   common compression on (what comes before has nothing to upload yet), each
#   run against its own bound; the uplink's idle time after the common
#   compression and the end of the run after its last upload;
#   largest archive / 7z archive (<= 1.05) and peak memory (<= 7z's + 32 MiB);
# and per store the medians of its preparation (copy, settings, identifier
# recovery, check), its packing and its upload, from the log, "?" for a figure
# the log does not give. The load average is printed at the start and the end.
#
# Per packer and run it also prints what the program wrote to disk per store
# (median of the log's "N octets écrits sur disque") and the blocks taken unread.
#
# Usage: bench/split-bench.sh [SIZE_MIB] [STORES]     (defaults 1024, 8; STORES up to 32)
#   FS=xfs puts the whole bench folder on an XFS file system made in a sparse
#   image and mounted through a loop device (removed at the end): copies by
#   reference and the blocks proven unread are then measured;
#   FTP_RATE=N: the FTP server receives each upload at about N bytes a second;
#   FTP_TMPFS=1: the FTP server's folder is a tmpfs, as the disk of a server
#   on another machine would be: its copies do not compete with the central
#   server's disk (by default they go to the bench folder's disk);
#   REPEAT=N (default 1): the program and 7z runs, alternated N times
#   (REPEAT=0: none of them, and no table: only (c) and (d), for the
#   central database's offline time at a size where 7z would take long);
#   PACKERS="blocks library" (default), PAGES=0 skips the page comparison (c),
#   COPY_MODES (default "shutdown backuplock"; empty skips (d)),
#   BUILD_DIR (default build-release, a Release build made if missing),
#   KOVASPLIT_BENCH_DIR (default /var/tmp/kovasplit-bench);
#   BENCH_WRAP="perf record -k realtime -g -o /tmp/p.data" runs the program
#   under that command (for a profile; its figures then count the wrapper);
#   KEEP_RUNS=DIR copies the runs' logs, status lines and figures there at the
#   end, and the copy modes' into DIR/copymodes (the bench folder goes with
#   its image under FS=xfs).
# Run bench/blockpack/split-summary.py WORK "PACKERS" to print the table anew.
# Needs root (the database folder must be writable by the Firebird server).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIZE_MIB=${1:-1024}
STORES=${2:-8}
PACKERS=${PACKERS:-blocks library}
PAGES=${PAGES:-1}
WORK=${KOVASPLIT_BENCH_DIR:-/var/tmp/kovasplit-bench}
BUILD=${BUILD_DIR:-$ROOT/build-release}
PASSWORD=${KOVASPLIT_SYSDBAPASSWORD:-plumbatex}
ARCHIVE_PASSWORD=${KOVASPLIT_ARCHIVEPASSWORD:-vu%dar4p}
FTP_USER=bench FTP_PASSWORD=bench-ftp-secret
if [ "$STORES" -lt 1 ] || [ "$STORES" -gt 32 ]; then echo "STORES must be 1 to 32" >&2; exit 2; fi
FS=${FS:-}
[ -z "$FS" ] || [ "$FS" = xfs ] || { echo "FS must be empty or xfs" >&2; exit 2; }
FTP_RATE=${FTP_RATE:-}
FTP_TMPFS=${FTP_TMPFS:-0}
[ -z "$FTP_RATE" ] || [ "$FTP_RATE" -ge 1 ] 2>/dev/null || { echo "FTP_RATE must be a number of bytes a second" >&2; exit 2; }
REPEAT=${REPEAT:-1}
[ "$REPEAT" -ge 0 ] 2>/dev/null || { echo "REPEAT must be 0 or more" >&2; exit 2; }

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKOVASPLIT_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target kovasplit >/dev/null
bash "$ROOT/scripts/start-services.sh" >/dev/null

PIDS=()
KEEP_RUNS=${KEEP_RUNS:-}
cleanup() {
    if [ -n "$KEEP_RUNS" ] && [ -d "$WORK/runs" ]; then
        mkdir -p "$KEEP_RUNS" && cp -r "$WORK/runs/." "$KEEP_RUNS/"
        # The copy modes' status lines, probes and the last run's log.
        mkdir -p "$KEEP_RUNS/copymodes"
        cp "$WORK"/*.status "$WORK"/*.probe "$WORK"/*.total "$KEEP_RUNS/copymodes/" 2>/dev/null || true
        cp -r "$WORK/logs" "$KEEP_RUNS/copymodes/" 2>/dev/null || true
    fi
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ "$FTP_TMPFS" != 1 ] || umount -l "$WORK/ftp" 2>/dev/null || true
    if [ "$FS" = xfs ]; then umount -l "$WORK" 2>/dev/null || true; rm -f "$WORK.img"; fi
}
trap cleanup EXIT

umount -l "$WORK" 2>/dev/null || true
rm -rf "$WORK"
mkdir -p "$WORK"
if [ "$FS" = xfs ]; then
    # Room (a sparse image) for the database and its baseline copy, the three
    # databases' room that the program's disk check asks for (the database is
    # about 1.1 times SIZE_MIB), the archives and the reference.
    rm -f "$WORK.img"
    truncate -s "$((SIZE_MIB * 6 + SIZE_MIB * STORES / 2 + 2048))M" "$WORK.img"
    mkfs.xfs -q "$WORK.img"
    mount -o loop "$WORK.img" "$WORK"
    echo "== bench folder on XFS ($WORK.img, loop)"
fi
mkdir -p "$WORK"/{bases,ftp,http/maj/TALVERO,monitor,symds,units,bin,baseline}
if [ "$FTP_TMPFS" = 1 ]; then
    mount -t tmpfs -o size=$(( (SIZE_MIB / 4 + 64) * STORES ))M tmpfs "$WORK/ftp"
    echo "== FTP server's folder on a tmpfs"
fi
chmod 777 "$WORK/bases"
DB="$WORK/bases/BENCH.IB"
export ISC_USER=SYSDBA ISC_PASSWORD="$PASSWORD"

# The catalogue's stores: MAG01, MAG02 and MAG09 of the fixture, then MAG11...
store_sql() {
    echo "UPDATE K SET K_ENABLED = 0 WHERE K_ID IN (1003, 1004, 1005);"
    local n=1
    for id in 1002 1003 1004; do
        [ "$n" -le "$STORES" ] && echo "UPDATE K SET K_ENABLED = 1 WHERE K_ID = $id;"
        n=$((n + 1))
    done
    for ((i = 11; n <= STORES; i++, n++)); do
        echo "INSERT INTO K (K_ID, KTB_ID, K_VERSION, K_ENABLED, K_INSERTED, K_UPDATED)
              VALUES ($((1100 + i)), 1, 1, 1, '2015-06-01 08:00:00', '2015-06-01 08:00:00');"
        echo "INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_SENDER, BAS_GUID, BAS_NOM, BAS_NOMPOURNOUS, BAS_MAGID,
              BAS_CENTRALE, BAS_PLAGE) VALUES ($((1100 + i)), '$i', 'MAG$i',
              '{A10000$i-0000-4000-8000-0000000000$i}', 'MAGASIN $i', 'ParisNord', $i, 0, '[${i}M-$((i + 1))M]');"
    done
}

echo "== building a central database of about $SIZE_MIB MiB with $STORES stores"
isql-fb -q <<SQL
CREATE DATABASE 'localhost/3050:$DB' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;
INPUT '$ROOT/tests/fixtures/schema/erp_schema.sql';
INPUT '$ROOT/tests/fixtures/schema/erp_data.sql';
$(store_sql)
COMMIT;
SQL
gfix -write async "localhost/3050:$DB"
# The bulk load is not captured for replication (a live central database has its
# captured rows purged regularly): the capture triggers are off while it runs.
isql-fb -q "localhost/3050:$DB" <<'SQL'
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE VARIABLE N VARCHAR(63); BEGIN
  FOR SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'SYM_ON' INTO :N DO
    EXECUTE STATEMENT 'ALTER TRIGGER ' || N || ' INACTIVE';
END^
SET TERM ; ^
COMMIT;
SQL
# About 115 bytes a row on disk (record, index, page fill; measured), in batches so that each transaction
# stays small.
rows_per_batch=200000
batches=$(( (SIZE_MIB * 1024 * 1024 / 115 + rows_per_batch - 1) / rows_per_batch ))
for b in $(seq 0 $((batches - 1))); do
    isql-fb -q "localhost/3050:$DB" <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE VARIABLE I INTEGER = 0;
  DECLARE VARIABLE ID INTEGER;
BEGIN
  WHILE (I < $rows_per_batch) DO
  BEGIN
    ID = 100000000 + $b * $rows_per_batch + I;
    INSERT INTO ARTARTICLE (ART_ID, ART_CODE, ART_NOM, ART_PRIX, ART_CREE)
      VALUES (:ID, 'A-' || :ID, 'Article ' || LPAD(MOD(:ID * 7919, 1000003), 8, '0') || ' rayon ' || MOD(:ID, 97),
              MOD(:ID * 31, 100000) / 100.0, DATEADD(MOD(:ID, 5256000) MINUTE TO TIMESTAMP '2015-01-01 09:30:00'));
    I = I + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
    printf '.'
done
echo
isql-fb -q "localhost/3050:$DB" <<'SQL'
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE VARIABLE N VARCHAR(63); BEGIN
  FOR SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'SYM_ON' INTO :N DO
    EXECUTE STATEMENT 'ALTER TRIGGER ' || N || ' ACTIVE';
END^
SET TERM ; ^
COMMIT;
SQL
# A day of work before the split, with the capture triggers on: new articles,
# price changes and purged articles leave back versions and deleted records
# that nothing has collected yet, and captured rows that the cleaning empties.
isql-fb -q "localhost/3050:$DB" <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE VARIABLE I INTEGER = 0; BEGIN
  WHILE (I < 20000) DO BEGIN
    INSERT INTO ARTARTICLE (ART_ID, ART_CODE, ART_NOM, ART_PRIX, ART_CREE)
      VALUES (90000000 + :I, 'N-' || :I, 'Nouvel article ' || :I, 9.99, CURRENT_TIMESTAMP);
    I = I + 1;
  END
END^
SET TERM ; ^
UPDATE ARTARTICLE SET ART_PRIX = ART_PRIX * 1.02 WHERE MOD(ART_ID, 20) = 0;
DELETE FROM ARTARTICLE WHERE MOD(ART_ID, 100) = 1;
COMMIT;
SQL
gfix -write sync "localhost/3050:$DB"
unset ISC_USER ISC_PASSWORD
echo "database: $(du -h "$DB" | cut -f1)"

echo "== peers"
cp "$ROOT/tests/fixtures/demo/recupbase.ini" "$WORK/http/maj/TALVERO/recupbase.ini"
/usr/bin/python3 "$ROOT/tests/tools/http_test_server.py" --dir "$WORK/http" --port-file "$WORK/http.port" \
    --log /dev/null &
PIDS+=($!)
# The monitoring peer answers as soon as it has a request (a test's receiver
# waits 0.2 s for a trailing byte, which the program's end would wait for).
/usr/bin/python3 "$ROOT/tests/tools/monitor_receiver.py" --port-file "$WORK/monitor.port" --store-dir "$WORK/monitor" \
    --trailing-wait 0 &
PIDS+=($!)
# With FTP_RATE, each upload's data connection is received at that rate (a
# store's slow uplink).
throttle=()
[ -z "$FTP_RATE" ] || throttle=(--throttle "$FTP_RATE")
coproc FTPD { exec /usr/bin/python3 "$ROOT/tests/tools/ftpserver.py" --root "$WORK/ftp" --user "$FTP_USER" \
    --password "$FTP_PASSWORD" "${throttle[@]}"; }
PIDS+=("$FTPD_PID")
read -r _ FTP_PORT <&"${FTPD[0]}"
for f in http.port monitor.port; do for _ in $(seq 100); do [ -s "$WORK/$f" ] && break; sleep 0.1; done; done
bash "$ROOT/scripts/make-symds-standin.sh" "$WORK/symds" "$WORK/units" SymmetricDS-Bench "kova_parisnord=$DB" >/dev/null
cp "$BUILD/kovasplit" "$WORK/bin/kovasplit"

settings() { # packer
    cat <<INI
[FTP]
USERNAME=$FTP_USER
PASSWORD=$FTP_PASSWORD
HOST=127.0.0.1
Port=$FTP_PORT
[Log]
nbServers=1
serverHost_1=127.0.0.1
serverPort_1=$(cat "$WORK/monitor.port")
logFileName=$WORK/logs/log_{%APP}_{%INST}_{%DATE}.log
[Recup]
RecupBaseURL=http://127.0.0.1:$(cat "$WORK/http.port")/maj/TALVERO/recupbase.ini
[Services]
UnitPath=$WORK/units
[Archive]
Packer=$1
[Report]
ReportFolder=$WORK/reports
INI
}

# The pages a store database differs in from the working copy, for the first
# three stores, without and with a sweep of the working copy after its
# cleaning: made by the program's own steps (storepages), compared page by
# page (pagediff.py).
if [ "$PAGES" = 1 ]; then
echo "== (c) pages that differ between the store databases and the working copy"
cmake "$BUILD" -DKOVASPLIT_BENCH=ON >/dev/null
cmake --build "$BUILD" --target storepages -j2 >/dev/null
cp "$BUILD/bench/storepages" "$WORK/storepages"
mapfile -t page_stores < <(isql-fb -q -user SYSDBA -password "$PASSWORD" "localhost/3050:$DB" <<'SQL' | awk 'NF { print $1 }' | head -3
SET HEADING OFF;
SELECT TRIM(BAS_SENDER) FROM GENBASES JOIN K ON K_ID = BAS_ID AND K_ENABLED = 1
 WHERE BAS_GUID != '' AND BAS_CENTRALE = 0 ORDER BY CAST(BAS_IDENT AS INTEGER);
SQL
)
for sweep in 0 1; do
    dir="$WORK/pages$sweep"
    mkdir -p "$dir" && chmod 777 "$dir"
    s=$(date +%s.%N)
    KOVASPLIT_RECUPBASEURL="http://127.0.0.1:$(cat "$WORK/http.port")/maj/TALVERO/recupbase.ini" \
        "$WORK/storepages" "$DB" "$dir" "$sweep" "${page_stores[@]}" >"$dir/steps.txt" 2>&1 ||
        { cat "$dir/steps.txt"; exit 1; }
    echo "sweep $sweep: working copy and stores made in $(echo "$(date +%s.%N) - $s" | bc) s"
    grep -E 'gfix -sweep|identifier recovery' "$dir/steps.txt" || true
    page_files=()
    for st in "${page_stores[@]}"; do page_files+=("$dir/$st.ib"); done
    isql-fb -q -user SYSDBA -password "$PASSWORD" "localhost/3050:$dir/ALL.ib.sav.tmp" >"$dir/relations.txt" <<'SQL'
SET HEADING OFF;
SELECT RDB$RELATION_ID, TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS;
SQL
    /usr/bin/python3 "$ROOT/bench/blockpack/pagediff.py" 8192 $((4 << 20)) "$dir/relations.txt" \
        "$dir/ALL.ib.sav.tmp" "${page_files[@]}" | tee "$WORK/pages$sweep.txt"
    rm -rf "$dir"
done
fi

# The FTP server's CPU seconds so far (user + system): the bench's peer runs on
# the program's two cores, where a real one would be on another machine.
ticks=$(getconf CLK_TCK)
peer_cpu() { awk -v t="$ticks" '{ printf "%.2f\n", ($14 + $15) / t }' "/proc/$FTPD_PID/stat" 2>/dev/null || echo 0; }

stamp() { /usr/bin/python3 -u -c 'import sys, time
for line in sys.stdin: print("%.3f %s" % (time.time(), line), end="")'; }
peak() { awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print int($2 / 1024) }' "$1"; }

# The log of the last run, as UTF-8.
run_log() { cat "$WORK"/logs/*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8; }

program_run() { # packer repeat
    local packer=$1 r=$2 out="$WORK/runs/$1.$2" start end
    echo "== (a) kovasplit, packer $packer, run $r of $REPEAT"
    settings "$packer" >"$WORK/bin/kovasplit.ini"
    rm -rf "$WORK/ftp"/* "$WORK/logs" "$WORK/reports"
    sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
    local peer_before
    peer_before=$(peer_cpu)
    start=$(date +%s.%N)
    local wrap=()
    read -ra wrap <<<"${BENCH_WRAP:-}"
    KOVASPLIT_UI=console /usr/bin/time -v -o "$out.time" "${wrap[@]}" "$WORK/bin/kovasplit" "ib=$DB" sender=ALL \
        mode=complet | stamp >"$out.status"
    end=$(date +%s.%N)
    grep -q 'Traitement Terminé avec Succès' "$out.status" || { cat "$out.status"; exit 1; }
    echo "$end - $start" | bc >"$out.total"
    # On the clock of the status lines' stamps: the program's start-up comes
    # before its first status line, its end after its last one.
    echo "$start $end" >"$out.span"
    echo "$(peer_cpu) - $peer_before" | bc >"$out.peercpu"
    peak "$out.time" >"$out.peak"
    find "$WORK/ftp" -name '*.split' -printf '%s %f\n' | sort -k2 >"$out.archives"
    run_log >"$out.log"
    cp "$WORK"/reports/kovasplit-*.json "$out.json" 2>/dev/null || echo "no run report in $WORK/reports" >&2
    grep -oE 'MAG[0-9]*_[0-9_]*\.split : [0-9]+ bloc\(s\) recompressé\(s\) sur [0-9]+( \([0-9]+ octets compressés à nouveau\))?' \
        "$out.log" >"$out.blocks" || true
    local written unread
    written=$(grep -o 'Magasin [^ ]* : [0-9]* octets écrits sur disque' "$out.log" | awk '{print $4}' | sort -n |
        awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}' || true)
    unread=$(grep -oE 'sur [0-9]+( \([0-9]+ octets compressés à nouveau\))?, [0-9]+ pris sans lecture' "$out.log" |
        awk '{u+=$(NF-3); t+=$2} END {if (NR) print u " of " t}' || true)
    echo "packer $packer: written per store (median) ${written:-?} bytes; blocks taken unread ${unread:-none}"
    grep -o 'Copie de la base centrale [^:]*: [0-9]* octets en [0-9]* ms' "$out.log" | head -1 || true
}

reference_run() { # repeat
    local out="$WORK/runs/7z.$1" s
    echo "== (b) one 7z packing of the same database, run $1 of $REPEAT"
    rm -f "$WORK/baseline/BENCH.split"
    sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
    s=$(date +%s.%N)
    /usr/bin/time -v -o "$out.time" 7z a -t7z -mx=3 "-p$ARCHIVE_PASSWORD" "$WORK/baseline/BENCH.split" "$DB" >/dev/null
    echo "$(date +%s.%N) - $s" | bc >"$out.total"
    peak "$out.time" >"$out.peak"
    stat -c %s "$WORK/baseline/BENCH.split" >"$out.size"
}

mkdir -p "$WORK/runs"
# What the table needs to know of this bench.
printf 'SIZE_MIB=%s\nSTORES=%s\nFS=%s\nFTP_RATE=%s\nFTP_TMPFS=%s\nREPEAT=%s\n' "$SIZE_MIB" "$STORES" "$FS" \
    "$FTP_RATE" "$FTP_TMPFS" "$REPEAT" >"$WORK/runs/bench.conf"
cat /proc/loadavg >"$WORK/runs/loadavg.start"
for r in $(seq "$REPEAT"); do
    for packer in $PACKERS; do program_run "$packer" "$r"; done
    reference_run "$r"
done
cat /proc/loadavg >"$WORK/runs/loadavg.end"

[ "$REPEAT" -eq 0 ] || /usr/bin/python3 "$ROOT/bench/blockpack/split-summary.py" "$WORK" "$PACKERS"

if [ -n "${COPY_MODES-shutdown backuplock}" ]; then
    echo
    echo "== (d) copy modes"
    settings blocks >"$WORK/bin/kovasplit.ini"
    # shellcheck source=copymodes.sh source-path=SCRIPTDIR
    source "$ROOT/bench/copymodes.sh"
    # shellcheck disable=SC2086
    copy_modes_bench "$WORK" "$DB" "$PASSWORD" ${COPY_MODES-shutdown backuplock}
fi
