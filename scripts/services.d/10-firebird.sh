#!/bin/bash
# Makes sure a Firebird 3 server listens on 127.0.0.1:3050 and that its SYSDBA
# account has the password the program and the tests use (the SysdbaPassword
# setting: KOVASPLIT_SYSDBAPASSWORD, default "plumbatex"). Also prepares the
# shared folder of the test databases (KOVASPLIT_FB_TESTDIR, default
# /tmp/kovasplit-fb), which the server's user can read and write.
#
# Works with and without systemd: when no server listens, fbguard is started
# directly as the server's user. Idempotent: a server that already accepts the
# password is left alone. Passwords never appear on a command line: the tools
# read them from ISC_USER / ISC_PASSWORD or from standard input.
set -euo pipefail

FB_USER=firebird
FBGUARD=/usr/sbin/fbguard
SEC_DB=/var/lib/firebird/3.0/system/security3.fdb
RUN_DIR=/var/run/firebird3.0
DEBIAN_PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
TEST_DIR=${KOVASPLIT_FB_TESTDIR:-/tmp/kovasplit-fb}
PASSWORD=${KOVASPLIT_SYSDBAPASSWORD:-plumbatex}
PORT=3050

log() { echo "10-firebird: $*"; }
die() { echo "10-firebird: ERROR: $*" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo -n"

[ -x "$FBGUARD" ] || die "$FBGUARD missing (install firebird3.0-server)"
command -v isql-fb >/dev/null || die "isql-fb missing (install firebird3.0-utils)"

listening() {
    (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null
}

# Whether the server accepts SYSDBA with password $1 (a service manager
# request: no database needed).
sysdba_login_ok() {
    local pw=$1
    ISC_USER=SYSDBA ISC_PASSWORD=$pw fbsvcmgr "127.0.0.1/$PORT:service_mgr" info_server_version \
        >/dev/null 2>&1
}

# Sets the SYSDBA password through the running server, logged in with $1.
# The security database refuses remote connections, so the statement runs on
# a scratch database, created and dropped.
change_password_online() {
    local old=$1 quoted
    quoted=$(printf '%s' "$PASSWORD" | sed "s/'/''/g")
    local scratch="$TEST_DIR/passwd-$$.fdb"
    ISC_USER=SYSDBA ISC_PASSWORD=$old isql-fb -q -b <<SQL >/dev/null
CREATE DATABASE '127.0.0.1/$PORT:$scratch';
CREATE OR ALTER USER SYSDBA PASSWORD '$quoted';
COMMIT;
DROP DATABASE;
SQL
}

# Sets the SYSDBA password in the security database with embedded access,
# as the server's user so that lock files stay the server's. Only while no
# server runs (a SuperServer holds the file exclusively).
change_password_offline() {
    local quoted
    quoted=$(printf '%s' "$PASSWORD" | sed "s/'/''/g")
    printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" "$quoted" |
        $SUDO runuser -u "$FB_USER" -- env ISC_USER=SYSDBA isql-fb -q -b "$SEC_DB" >/dev/null
}

update_debian_password_file() {
    # Debian's maintenance scripts read the SYSDBA password from this file.
    [ -f "$DEBIAN_PASSWORD_FILE" ] || return 0
    local tmp="$DEBIAN_PASSWORD_FILE.tmp.$$"
    $SUDO cp -a "$DEBIAN_PASSWORD_FILE" "$tmp"
    local escaped
    escaped=$(printf '%s' "$PASSWORD" | sed 's/[\/&]/\\&/g; s/"/\\"/g')
    $SUDO sed -i -e "s/^ *ISC_PASSWORD=.*/ISC_PASSWORD=\"$escaped\"/" "$tmp"
    $SUDO mv -f "$tmp" "$DEBIAN_PASSWORD_FILE"
}

prepare_test_dir() {
    $SUDO mkdir -p "$TEST_DIR"
    # Sticky and open to all: the server's user and the test user both create
    # and remove files there.
    $SUDO chmod 1777 "$TEST_DIR"
    # Test databases left behind by interrupted runs.
    $SUDO find "$TEST_DIR" -maxdepth 1 -type f \( -name '*.fdb' -o -name 'script-*.sql' \) -mmin +720 -delete \
        2>/dev/null || true
}

start_server() {
    $SUDO mkdir -p "$RUN_DIR"
    $SUDO chown "$FB_USER:$FB_USER" "$RUN_DIR"
    $SUDO chmod 0770 "$RUN_DIR"
    # Lock files left by an embedded access as root would block the server.
    if [ -d /tmp/firebird ]; then
        $SUDO chown -R "$FB_USER:$FB_USER" /tmp/firebird
    fi
    $SUDO rm -f "$RUN_DIR/firebird.pid"
    if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
        $SUDO systemctl start firebird3.0 || true
    else
        $SUDO start-stop-daemon --start --quiet --chuid "$FB_USER" \
            --pidfile "$RUN_DIR/firebird.pid" --exec "$FBGUARD" -- \
            -daemon -forever -pidfile "$RUN_DIR/firebird.pid" || true
    fi
    local i
    for i in $(seq 1 100); do
        listening && return 0
        sleep 0.1
    done
    die "the Firebird server does not listen on 127.0.0.1:$PORT"
}

prepare_test_dir

if ! listening; then
    if pidof fbguard >/dev/null || pidof firebird >/dev/null; then
        log "a Firebird process runs but does not listen yet; waiting"
        for _ in $(seq 1 50); do listening && break; sleep 0.1; done
    fi
fi

if ! listening; then
    log "starting the Firebird server"
    change_password_offline || die "cannot set the SYSDBA password in $SEC_DB"
    # Lock files made by the embedded access belong to the server's user.
    start_server
    update_debian_password_file
fi

if sysdba_login_ok "$PASSWORD"; then
    log "server listening, SYSDBA password in place"
    exit 0
fi

# The server runs with another password: Debian's own, if it is known.
old=""
if [ -r "$DEBIAN_PASSWORD_FILE" ]; then
    old=$(. "$DEBIAN_PASSWORD_FILE" && printf '%s' "${ISC_PASSWORD:-}")
fi
if [ -n "$old" ] && sysdba_login_ok "$old"; then
    log "setting the SYSDBA password through the running server"
    change_password_online "$old" || die "cannot change the SYSDBA password"
    update_debian_password_file
    sysdba_login_ok "$PASSWORD" || die "SYSDBA login still refused after the change"
    log "server listening, SYSDBA password in place"
    exit 0
fi

die "the running Firebird server refuses the SYSDBA password and the current one is unknown"
