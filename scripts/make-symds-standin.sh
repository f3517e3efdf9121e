#!/bin/bash
# Lays out a stand-in replication server installation for the tests and the
# demo, and its systemd unit:
#   INSTALL_DIR/conf/symmetric-server.properties   http.port, https.port, jmx.http.port
#   INSTALL_DIR/conf/sym_service.conf              wrapper.java.additional.N, one with the JMX agent port
#   INSTALL_DIR/engines/ENGINE.properties          engine.name, db.url, db.user, db.password (one per ENGINE=DATABASE)
#   INSTALL_DIR/bin/symadmin, bin/sym_service      the stand-in scripts
#   UNIT_DIR/SERVICE.service                       Description "Database Synchronization",
#                                                  ExecStart: "<wrapper>" init "<sym_service.conf>", whose
#                                                  middle is the marker '" init "' the program looks for
# Usage: make-symds-standin.sh [--http N] [--https N] [--jmx-http N] [--jmx-agent N] [--disabled]
#                              INSTALL_DIR UNIT_DIR SERVICE [ENGINE=DATABASE_FILE ...]
# The unit is enabled (linked from UNIT_DIR/multi-user.target.wants) unless --disabled is given.
set -euo pipefail

http=31415 https=31417 jmxhttp=31416 jmxagent=31418 enabled=1
while [ $# -gt 0 ]; do
    case "$1" in
    --http) http=$2; shift 2 ;;
    --https) https=$2; shift 2 ;;
    --jmx-http) jmxhttp=$2; shift 2 ;;
    --jmx-agent) jmxagent=$2; shift 2 ;;
    --disabled) enabled=0; shift ;;
    --) shift; break ;;
    -*) echo "make-symds-standin: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -lt 3 ]; then
    sed -n '2,13p' "$0" >&2
    exit 2
fi
install_dir=$(mkdir -p "$1" && cd "$1" && pwd)
unit_dir=$(mkdir -p "$2" && cd "$2" && pwd)
service=$3
shift 3
fixtures="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/symds"

mkdir -p "$install_dir/conf" "$install_dir/engines" "$install_dir/bin"
install -m 0755 "$fixtures/bin/symadmin" "$fixtures/bin/sym_service" "$install_dir/bin/"

printf 'http.enable=true\nhttp.port=%s\nhttps.enable=true\nhttps.port=%s\njmx.http.enable=true\njmx.http.port=%s\n' \
    "$http" "$https" "$jmxhttp" >"$install_dir/conf/symmetric-server.properties"
printf 'wrapper.java.command=java\nwrapper.java.additional.1=-Xms64m\nwrapper.java.additional.2=-Dcom.sun.management.jmxremote.port=%s\nwrapper.java.additional.3=-Dcom.sun.management.jmxremote.authenticate=false\n' \
    "$jmxagent" >"$install_dir/conf/sym_service.conf"

for pair in "$@"; do
    engine=${pair%%=*}
    database=${pair#*=}
    # The properties format writes every colon as backslash-colon.
    # Like a real engine file, it holds the database account the server uses
    # (the SysdbaPassword setting), so it is readable by its owner only.
    (umask 077
     printf 'engine.name=%s\ngroup.id=lame\ndb.driver=interbase.interclient.Driver\ndb.url=jdbc\\:interbase\\://localhost\\:3050/%s\ndb.user=SYSDBA\ndb.password=%s\n' \
        "$engine" "${database//:/\\:}" "${KOVASPLIT_SYSDBAPASSWORD:-plumbatex}" >"$install_dir/engines/$engine.properties")
done

cat >"$unit_dir/$service.service" <<UNIT
[Unit]
Description=Database Synchronization
After=network.target firebird3.0.service

[Service]
Type=simple
ExecStart="$install_dir/bin/sym_service" init "$install_dir/conf/sym_service.conf"

[Install]
WantedBy=multi-user.target
UNIT
if [ "$enabled" = 1 ]; then
    mkdir -p "$unit_dir/multi-user.target.wants"
    ln -sfn "$unit_dir/$service.service" "$unit_dir/multi-user.target.wants/$service.service"
fi
