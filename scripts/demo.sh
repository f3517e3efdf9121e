#!/bin/bash
# A complete split of a demo dossier, against real peers started on this
# machine: the Firebird server, an FTP server, the range file's HTTP server,
# the monitoring receiver and a stand-in replication server installation.
#
# Usage (as root on a fresh Debian 12 machine): scripts/demo.sh [complet|mini]
# Everything it makes lives in $KOVASPLIT_DEMO_DIR (default /tmp/kovasplit-demo).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MODE=${1:-complet}
DEMO=${KOVASPLIT_DEMO_DIR:-/tmp/kovasplit-demo}
BUILD=${BUILD_DIR:-$ROOT/build}
PASSWORD=${KOVASPLIT_SYSDBAPASSWORD:-plumbatex}
FTP_USER=kova FTP_PASSWORD=demo-ftp-secret

step() { printf '\n=== %s\n' "$*"; }

step "Dependencies"
bash "$ROOT/scripts/install-deps.sh"

step "Build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target kovasplit 2>&1 | tail -1

step "Firebird server"
bash "$ROOT/scripts/start-services.sh"

PIDS=()
cleanup() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

rm -rf "$DEMO"
mkdir -p "$DEMO"/{bases,ftp,http/maj/TALVERO,monitor,symds,units,bin}
chmod 777 "$DEMO/bases"
DB="$DEMO/bases/DEMO.IB"

step "Demo dossier $DB"
export ISC_USER=SYSDBA ISC_PASSWORD="$PASSWORD"
isql-fb -q <<SQL
CREATE DATABASE 'localhost/3050:$DB' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;
INPUT '$ROOT/tests/fixtures/schema/erp_schema.sql';
INPUT '$ROOT/tests/fixtures/schema/erp_data.sql';
COMMIT;
INPUT '$ROOT/tests/fixtures/demo/demo_rows.sql';
COMMIT;
SQL
isql-fb -q "localhost/3050:$DB" <<'SQL'
SELECT COUNT(*) AS ARTICLES FROM ARTARTICLE;
SELECT COUNT(*) AS CAPTURED_ROWS FROM SYM_DATA;
SQL
unset ISC_USER ISC_PASSWORD

step "Peers"
cp "$ROOT/tests/fixtures/demo/recupbase.ini" "$DEMO/http/maj/TALVERO/recupbase.ini"
/usr/bin/python3 "$ROOT/tests/tools/http_test_server.py" --dir "$DEMO/http" --port-file "$DEMO/http.port" \
    --log "$DEMO/http.log" &
PIDS+=($!)
/usr/bin/python3 "$ROOT/tests/tools/monitor_receiver.py" --port-file "$DEMO/monitor.port" \
    --store-dir "$DEMO/monitor" &
PIDS+=($!)
coproc FTPD { exec /usr/bin/python3 "$ROOT/tests/tools/ftpserver.py" --root "$DEMO/ftp" --user "$FTP_USER" \
    --password "$FTP_PASSWORD" --log "$DEMO/ftp.log"; }
PIDS+=($FTPD_PID)
read -r ready FTP_PORT <&"${FTPD[0]}"
[ "$ready" = READY ] || { echo "FTP server did not start"; exit 1; }
for f in http.port monitor.port; do
    for _ in $(seq 100); do [ -s "$DEMO/$f" ] && break; sleep 0.1; done
done
HTTP_PORT=$(cat "$DEMO/http.port") MONITOR_PORT=$(cat "$DEMO/monitor.port")
echo "FTP 127.0.0.1:$FTP_PORT, range file http://127.0.0.1:$HTTP_PORT/maj/TALVERO/recupbase.ini," \
     "monitoring 127.0.0.1:$MONITOR_PORT"

bash "$ROOT/scripts/make-symds-standin.sh" "$DEMO/symds" "$DEMO/units" SymmetricDS-Demo "kova_parisnord=$DB" >/dev/null
echo "replication service stand-in: $DEMO/symds (unit in $DEMO/units)"

cp "$BUILD/kovasplit" "$DEMO/bin/kovasplit"
cat > "$DEMO/bin/kovasplit.ini" <<INI
[FTP]
USERNAME=$FTP_USER
PASSWORD=$FTP_PASSWORD
HOST=127.0.0.1
Port=$FTP_PORT
[Log]
nbServers=1
serverHost_1=127.0.0.1
serverPort_1=$MONITOR_PORT
[Recup]
RecupBaseURL=http://127.0.0.1:$HTTP_PORT/maj/TALVERO/recupbase.ini
[Services]
UnitPath=$DEMO/units
INI
chmod 600 "$DEMO/bin/kovasplit.ini"
sed -i 's/$/\r/' "$DEMO/bin/kovasplit.ini"

step "kovasplit ib=$DB sender=ALL mode=$MODE"
set +e
KOVASPLIT_UI=console "$DEMO/bin/kovasplit" "ib=$DB" sender=ALL "mode=$MODE"
code=$?
set -e
echo "exit code: $code"

step "Archives on the FTP server"
find "$DEMO/ftp" -type f -printf '%10s  %P\n' | sort -k2
step "Logs"
echo "local log:     $DEMO/bin/logs/"
echo "monitoring:    $DEMO/monitor/ ($(ls "$DEMO/monitor" | wc -l) requests received)"
echo "storage file:  $DEMO/bin/kovasplit.log.tmp (entries not delivered, if any)"
exit "$code"
