#!/bin/bash
# Builds the Debian package of a build folder (cpack -G DEB), installs it with
# dpkg -i, runs the installed program once (no parameter: exit code 1 and the
# usage text on the standard error; --version: exit code 0), then removes the
# package and what that run made, leaving the machine as it was.
# Usage (as root): scripts/package-check.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/kovasplit_${version}_amd64.deb"

(cd "$BUILD" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "package-check: $deb was not made" >&2; exit 1; }
if dpkg-query -W -f='${Status}' kovasplit 2>/dev/null | grep -q "ok installed"; then
    echo "package-check: kovasplit is installed already; not touching it" >&2
    exit 1
fi

made=()
for folder in /var/log/kovasplit /var/lib/kovasplit; do [ -e "$folder" ] || made+=("$folder"); done
cleanup() {
    dpkg -r kovasplit >/dev/null 2>&1 || true
    for folder in "${made[@]}"; do rm -rf "$folder"; done
}
trap cleanup EXIT

dpkg -i "$deb"
set +e
/usr/bin/kovasplit 2>"$BUILD/package-usage.txt" >/dev/null
code=$?
set -e
if [ "$code" -ne 1 ] || ! grep -q '^Usage : kovasplit ib=' "$BUILD/package-usage.txt"; then
    echo "package-check: the installed kovasplit without parameter ended with $code:" >&2
    cat "$BUILD/package-usage.txt" >&2
    exit 1
fi
[ "$(/usr/bin/kovasplit --version)" = "kovasplit $version" ] || { echo "package-check: wrong --version" >&2; exit 1; }
echo "package-check: $deb installed, kovasplit ran (exit code 1, usage text), removed"
