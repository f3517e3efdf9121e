#!/bin/bash
# The split benchmark (run by hand, not in CI).
#
# Builds a central database of about SIZE_MIB MiB on the local Firebird server
# (integer identifiers, texts and timestamps), then runs side by side:
#   (a) kovasplit ib=... sender=ALL mode=complet for 3 stores, against loopback
#       FTP and HTTP peers;
#   (b) the same work with standard tools: gfix shutdown and online, cp of the
#       database, and per store cp, 7z a -t7z -mx=3 -p... and curl -T to the
#       same FTP server.
# Prints each stage's time for both, the ratios program/baseline, and the peak
# memory of the program and of the 7z command line (from /usr/bin/time -v).
# Then (c) runs the program once per copy mode of COPY_MODES (default
# "shutdown backuplock", bench/copymodes.sh) and prints the central database's
# offline time and the copy's wall time in each.
#
# Usage: bench/split-bench.sh [SIZE_MIB]     (default 1024)
# Needs root (the database folder must be writable by the Firebird server).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIZE_MIB=${1:-1024}
WORK=${KOVASPLIT_BENCH_DIR:-/var/tmp/kovasplit-bench}
BUILD=${BUILD_DIR:-$ROOT/build}
PASSWORD=${KOVASPLIT_SYSDBAPASSWORD:-plumbatex}
ARCHIVE_PASSWORD=${KOVASPLIT_ARCHIVEPASSWORD:-vu%dar4p}
FTP_USER=bench FTP_PASSWORD=bench-ftp-secret

cmake --build "$BUILD" -j2 --target kovasplit >/dev/null
bash "$ROOT/scripts/start-services.sh" >/dev/null

PIDS=()
cleanup() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

rm -rf "$WORK"
mkdir -p "$WORK"/{bases,ftp,http/maj/TALVERO,monitor,symds,units,bin,baseline}
chmod 777 "$WORK/bases"
DB="$WORK/bases/BENCH.IB"
export ISC_USER=SYSDBA ISC_PASSWORD="$PASSWORD"

echo "== building a central database of about $SIZE_MIB MiB"
isql-fb -q <<SQL
CREATE DATABASE 'localhost/3050:$DB' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;
INPUT '$ROOT/tests/fixtures/schema/erp_schema.sql';
INPUT '$ROOT/tests/fixtures/schema/erp_data.sql';
UPDATE K SET K_ENABLED = 0 WHERE K_ID = 1005;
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
# About 300 bytes a row on disk (record, index, page fill), in batches so that each transaction stays small.
rows_per_batch=200000
batches=$(( (SIZE_MIB * 1024 * 1024 / 300 + rows_per_batch - 1) / rows_per_batch ))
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
gfix -write sync "localhost/3050:$DB"
unset ISC_USER ISC_PASSWORD
echo "database: $(du -h "$DB" | cut -f1)"

echo "== peers"
printf '[GENERAL_ID]\r\nDef=1\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_ID\r\n' >"$WORK/http/maj/TALVERO/recupbase.ini"
/usr/bin/python3 "$ROOT/tests/tools/http_test_server.py" --dir "$WORK/http" --port-file "$WORK/http.port" \
    --log /dev/null &
PIDS+=($!)
/usr/bin/python3 "$ROOT/tests/tools/monitor_receiver.py" --port-file "$WORK/monitor.port" --store-dir "$WORK/monitor" &
PIDS+=($!)
coproc FTPD { exec /usr/bin/python3 "$ROOT/tests/tools/ftpserver.py" --root "$WORK/ftp" --user "$FTP_USER" \
    --password "$FTP_PASSWORD"; }
PIDS+=($FTPD_PID)
read -r _ FTP_PORT <&"${FTPD[0]}"
for f in http.port monitor.port; do for _ in $(seq 100); do [ -s "$WORK/$f" ] && break; sleep 0.1; done; done
bash "$ROOT/scripts/make-symds-standin.sh" "$WORK/symds" "$WORK/units" SymmetricDS-Bench "kova_parisnord=$DB" >/dev/null
cp "$BUILD/kovasplit" "$WORK/bin/kovasplit"
cat >"$WORK/bin/kovasplit.ini" <<INI
[FTP]
USERNAME=$FTP_USER
PASSWORD=$FTP_PASSWORD
HOST=127.0.0.1
Port=$FTP_PORT
[Log]
nbServers=1
serverHost_1=127.0.0.1
serverPort_1=$(cat "$WORK/monitor.port")
[Recup]
RecupBaseURL=http://127.0.0.1:$(cat "$WORK/http.port")/maj/TALVERO/recupbase.ini
[Services]
UnitPath=$WORK/units
INI

stamp() { /usr/bin/python3 -u -c 'import sys, time
for line in sys.stdin: print("%.3f %s" % (time.time(), line), end="")'; }

echo "== (a) kovasplit"
sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
start=$(date +%s.%N)
KOVASPLIT_UI=console /usr/bin/time -v -o "$WORK/program.time" "$WORK/bin/kovasplit" "ib=$DB" sender=ALL mode=complet \
    | stamp >"$WORK/program.status"
end=$(date +%s.%N)
program_total=$(echo "$end - $start" | bc)
grep -q 'Traitement Terminé avec Succès' "$WORK/program.status" || { cat "$WORK/program.status"; exit 1; }
# Stage times from the status lines' times.
eval "$(/usr/bin/python3 - "$WORK/program.status" "$start" <<'PY'
import sys
lines = [l.rstrip("\n").split(" ", 1) for l in open(sys.argv[1], encoding="utf-8", errors="replace")]
start = float(sys.argv[2])
t = lambda i: float(lines[i][0])
def first(text, after=0):
    for i in range(after, len(lines)):
        if text in lines[i][1]: return i
    return None
stages = {"shutdown": 0.0, "copy": 0.0, "online": 0.0, "store_copy": 0.0, "pack": 0.0, "upload": 0.0}
a = first("Arrêt de la base..."); c = first("Copie de la base..."); o = first("Restart de la copie : [En Cours]")
n = first("Nettoyage de la Copie : [En Cours]")
stages["shutdown"] = t(c) - t(a); stages["copy"] = t(o) - t(c); stages["online"] = t(n) - t(o)
i = 0
while True:
    s = first("Splittage Base : [Copie en Cours]", i)
    if s is None: break
    p = first("[Parametrage Base", s); z = first("[En Cours]", first("Compression fichier", s)); d = first("Dépot FTP", s)
    nxt = first("Splittage Base : [Copie en Cours]", s + 1)
    end = first("Suppresion fichier temporaire", s) if nxt is None else nxt
    stages["store_copy"] += t(p) - t(s); stages["pack"] += t(d) - t(z); stages["upload"] += t(end) - t(d)
    i = s + 1
for k, v in stages.items(): print("p_%s=%.2f" % (k, v))
PY
)"

echo "== (b) baseline"
export ISC_USER=SYSDBA ISC_PASSWORD="$PASSWORD"
sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
T() { local s; s=$(date +%s.%N); "$@"; echo "$(date +%s.%N) - $s" | bc; }
b_shutdown=$(T gfix -shut full -force 5 "localhost/3050:$DB")
b_copy=$(T cp "$DB" "$WORK/bases/ALL.ib.sav.tmp")
b_online=$(T gfix -online "localhost/3050:$DB")
b_store_copy=0 b_pack=0 b_upload=0
for store in MAG01 MAG02 MAG09; do
    f="$WORK/baseline/${store}.ib"
    b_store_copy=$(echo "$b_store_copy + $(T cp "$WORK/bases/ALL.ib.sav.tmp" "$f")" | bc)
    s=$(date +%s.%N)
    /usr/bin/time -v -o "$WORK/7z.time" 7z a -t7z -mx=3 "-p$ARCHIVE_PASSWORD" "$WORK/baseline/${store}.split" "$f" >/dev/null
    b_pack=$(echo "$b_pack + $(date +%s.%N) - $s" | bc)
    s=$(date +%s.%N)
    curl -s -T "$WORK/baseline/${store}.split" --ftp-create-dirs "ftp://127.0.0.1:$FTP_PORT/baseline/" \
        --user "$FTP_USER:$FTP_PASSWORD"
    b_upload=$(echo "$b_upload + $(date +%s.%N) - $s" | bc)
    rm -f "$f" "$WORK/baseline/${store}.split"
done
rm -f "$WORK/bases/ALL.ib.sav.tmp"
baseline_total=$(echo "$b_shutdown + $b_copy + $b_online + $b_store_copy + $b_pack + $b_upload" | bc)

peak() { awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print int($2 / 1024) }' "$1"; }
printf '\n%-12s %10s %10s %7s\n' stage program baseline ratio
for s in shutdown copy online store_copy pack upload; do
    p=$(eval echo "\$p_$s") b=$(eval echo "\$b_$s")
    printf '%-12s %9.2fs %9.2fs %7s\n' "$s" "$p" "$b" "$(echo "scale=2; $p / $b" | bc 2>/dev/null || echo -)"
done
printf '%-12s %9.2fs %9.2fs %7s\n' whole "$program_total" "$baseline_total" "$(echo "scale=2; $program_total / $baseline_total" | bc)"
echo "(the program's whole run also holds node registration, cleaning, identifier recovery and the logger)"
printf 'peak memory: program %s MiB, 7z command line %s MiB (goal: program <= 7z + 32 MiB)\n' \
    "$(peak "$WORK/program.time")" "$(peak "$WORK/7z.time")"

echo
echo "== (c) copy modes"
unset ISC_USER ISC_PASSWORD
# shellcheck source=bench/copymodes.sh
source "$ROOT/bench/copymodes.sh"
# shellcheck disable=SC2086
copy_modes_bench "$WORK" "$DB" "$PASSWORD" ${COPY_MODES:-shutdown backuplock}
