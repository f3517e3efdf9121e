#!/bin/sh
# Installs every Debian package KovaSplit needs to build, test and run its demo.
# Idempotent; run as root on Debian 12 (or alike).
set -eu

PACKAGES="
build-essential cmake pkg-config git
libgtest-dev libgmock-dev libbenchmark-dev
firebird3.0-server firebird3.0-utils firebird-dev
libcurl4-openssl-dev libpcre2-dev uuid-dev libfmt-dev nlohmann-json3-dev
liblzma-dev libssl-dev zlib1g-dev
p7zip-full
qt6-base-dev qt6-qpa-plugins
python3 python3-pyftpdlib python3-openssl python3-py7zr openssl
clang libclang-rt-14-dev clang-format
time procps iproute2 curl xfsprogs
lintian file man-db
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo -n"
# The Firebird server package asks for a SYSDBA password; the project's scripts set it.
echo "firebird3.0-server shared/firebird/enabled boolean true" | $SUDO debconf-set-selections 2>/dev/null || true
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
echo "install-deps: installed$missing"
