#!/bin/bash
# Builds the Debian packages of a build folder (cpack -G DEB): kovasplit,
# kovasplit-window and their -dbgsym packages; checks them with lintian
# --pedantic (an error or a warning fails; so does an informational tag of
# missing hardening or of an unstripped binary); installs them and checks the
# installed program:
#   --help and -h: the usage text on the standard output, nothing on the
#     standard error, exit code 0, no file made; --version: "kovasplit
#     <version>", exit code 0, no file made;
#   without parameter: the usage text on the standard error, exit code 1, its
#     log in /var/log/kovasplit;
#   /usr/bin/kovasplit links no Qt library and the package depends on none;
#     it is stripped, its debugging symbols are in kovasplit-dbgsym;
#   /etc/kovasplit/kovasplit.ini is a configuration file of mode 0600,
#     /var/log/kovasplit and /var/lib/kovasplit are root's with mode 0750;
#   the window asked for (KOVASPLIT_UI=qt, Qt's offscreen platform) comes
#     from kovasplit-window; once that package is removed, the program falls
#     back to the console view and its log says why;
# then purges the packages and checks that the configuration file and the
# folders are gone, leaving the machine as it was (folders that were there
# before are put back).
# Usage (as root): scripts/package-check.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/kovasplit_${version}_amd64.deb"
window="$BUILD/kovasplit-window_${version}_amd64.deb"
dbgsym="$BUILD/kovasplit-dbgsym_${version}_amd64.ddeb"
window_dbgsym="$BUILD/kovasplit-window-dbgsym_${version}_amd64.ddeb"
packages=(kovasplit kovasplit-window kovasplit-dbgsym kovasplit-window-dbgsym)
folders=(/var/log/kovasplit /var/lib/kovasplit)
conffile=/etc/kovasplit/kovasplit.ini
fail() { echo "package-check: $*" >&2; exit 1; }

for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        echo "package-check: $package is installed already; not touching it" >&2
        exit 1
    fi
done
[ -e "$conffile" ] && { echo "package-check: $conffile exists already; not touching it" >&2; exit 1; }

# What the packages hold, then the packages.
cmake --build "$BUILD" --target kovasplit kovasplit-window packaged-docs >/dev/null
rm -f "$deb" "$window" "$dbgsym" "$window_dbgsym"
(cd "$BUILD" && cpack -G DEB >/dev/null)
for file in "$deb" "$window" "$dbgsym" "$window_dbgsym"; do
    [ -f "$file" ] || fail "$file was not made"
done

echo "package-check: lintian --pedantic"
lintian_output="$BUILD/package-lintian.txt"
status=0
lintian --pedantic -I --tag-display-limit 0 --fail-on error,warning \
    "$deb" "$window" "$dbgsym" "$window_dbgsym" >"$lintian_output" 2>&1 || status=$?
grep -v '^running with root privileges' "$lintian_output" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (above)"
if grep -E '^[EWI]: .* (hardening-no-|unstripped-binary-or-object)' "$lintian_output"; then
    fail "a binary lacks hardening or is not stripped (above)"
fi

# Folders that exist already are set aside and put back at the end.
scratch=$(mktemp -d)
kept=()
for folder in "${folders[@]}"; do
    if [ -e "$folder" ]; then
        mkdir -p "$scratch/kept$(dirname "$folder")"
        mv "$folder" "$scratch/kept$folder"
        kept+=("$folder")
    fi
done
etc_made=1
[ -e /etc/kovasplit ] && etc_made=0
cleanup() {
    dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
    for folder in "${folders[@]}"; do rm -rf "$folder"; done
    [ "$etc_made" -eq 1 ] && rm -rf /etc/kovasplit
    for folder in "${kept[@]}"; do mv "$scratch/kept$folder" "$folder"; done
    rm -rf "$scratch"
}
trap cleanup EXIT

dpkg -i "$deb" "$window" "$dbgsym" "$window_dbgsym" >/dev/null

# The package's files and folders.
dpkg-query -W -f='${Conffiles}\n' kovasplit | grep -q "^ $conffile " || fail "$conffile is not a conffile"
[ "$(stat -c '%a %U %G' "$conffile")" = "600 root root" ] || fail "$conffile: $(stat -c '%a %U %G' "$conffile")"
for folder in "${folders[@]}"; do
    [ -d "$folder" ] || fail "$folder was not made"
    [ "$(stat -c '%a %U %G' "$folder")" = "750 root root" ] || fail "$folder: $(stat -c '%a %U %G' "$folder")"
done
for page in /usr/share/man/man1/kovasplit.1.gz /usr/share/doc/kovasplit/copyright \
    /usr/share/doc/kovasplit/changelog.gz /usr/share/doc/kovasplit/examples/kovasplit@.service \
    /usr/share/doc/kovasplit/examples/kovasplit@.timer; do
    [ -f "$page" ] || fail "$page is missing"
done
man -l /usr/share/man/man1/kovasplit.1.gz 2>/dev/null | grep -q "EXIT STATUS" || fail "the manual page does not read"

# No Qt for the program.
if ldd /usr/bin/kovasplit | grep -i 'qt'; then fail "/usr/bin/kovasplit links Qt (above)"; fi
if dpkg-query -W -f='${Depends} ${Recommends} ${Pre-Depends}\n' kovasplit | grep -i 'qt'; then
    fail "kovasplit depends on Qt (above)"
fi
# Stripped; its debugging symbols found by its build id.
file -L /usr/bin/kovasplit | grep -q ', stripped' || fail "/usr/bin/kovasplit is not stripped"
build_id=$(readelf -n /usr/bin/kovasplit | sed -n 's/^ *Build ID: //p')
[ -f "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] || fail "no debugging symbols for build id $build_id"

# --help, -h, --version: standard output only, exit code 0, no file made.
mkdir "$scratch/run"
cd "$scratch/run"
for option in --help -h --version; do
    set +e
    /usr/bin/kovasplit "$option" >"$scratch/out.txt" 2>"$scratch/err.txt"
    code=$?
    set -e
    [ "$code" -eq 0 ] || fail "kovasplit $option ended with $code"
    [ ! -s "$scratch/err.txt" ] || fail "kovasplit $option wrote to the standard error: $(cat "$scratch/err.txt")"
    if [ "$option" = --version ]; then
        [ "$(cat "$scratch/out.txt")" = "kovasplit $version" ] || fail "wrong --version: $(cat "$scratch/out.txt")"
    else
        grep -q '^Usage : kovasplit ib=' "$scratch/out.txt" || fail "kovasplit $option: no usage text"
    fi
    for folder in "${folders[@]}"; do
        [ -z "$(ls -A "$folder")" ] || fail "kovasplit $option made files in $folder: $(ls -A "$folder")"
    done
    [ -z "$(ls -A "$scratch/run")" ] || fail "kovasplit $option made files in its folder: $(ls -A "$scratch/run")"
done

# Without parameter: usage on the standard error, exit code 1 (as before).
set +e
KOVASPLIT_UI=console /usr/bin/kovasplit >"$scratch/out.txt" 2>"$scratch/err.txt"
code=$?
set -e
if [ "$code" -ne 1 ] || ! grep -q '^Usage : kovasplit ib=' "$scratch/err.txt" || grep -q '^Usage' "$scratch/out.txt"; then
    echo "package-check: the installed kovasplit without parameter ended with $code:" >&2
    cat "$scratch/err.txt" >&2
    exit 1
fi
ls /var/log/kovasplit/*.log >/dev/null 2>&1 || fail "no log in /var/log/kovasplit"
[ "$(stat -c '%a' /var/log/kovasplit)" = 750 ] || fail "the run changed the mode of /var/log/kovasplit"

# The window from its package; without it, the console view and a log line.
window_run() {
    rm -f /var/log/kovasplit/*.log
    set +e
    KOVASPLIT_UI=qt QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch" /usr/bin/kovasplit >/dev/null 2>&1
    code=$?
    set -e
    [ "$code" -eq 1 ] || fail "kovasplit with KOVASPLIT_UI=qt ended with $code"
}
window_run
if grep -a 'tre indisponible' /var/log/kovasplit/*.log; then fail "the installed window module was not used (above)"; fi
dpkg -r kovasplit-window-dbgsym kovasplit-window >/dev/null
window_run
grep -aq 'tre indisponible (/usr/lib/kovasplit/kovasplit-window.so absent) : vue console' /var/log/kovasplit/*.log ||
    fail "no log line for the missing window module"

# Purged: the configuration file and the folders go (kovasplit-window and
# its symbols, removed above, had no configuration file: they are gone).
dpkg -P kovasplit-dbgsym kovasplit >/dev/null
for path in "${folders[@]}" "$conffile"; do
    [ ! -e "$path" ] || fail "$path is left after the purge"
done
if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q "ok installed"; then
    fail "a package is left after the purge"
fi
echo "package-check: lintian clean; kovasplit and kovasplit-window installed, checked (help, version, usage, no Qt, conffile, folders, window module), purged"
