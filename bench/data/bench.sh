#!/bin/bash
# Measures the data module's operations end to end on the local Firebird
# server (scripts/services.d/10-firebird.sh): one short-lived connection per
# operation, as the program runs them.
#   bench/data/bench.sh [build folder, default build] [benchmark options]
# The SYSDBA password comes from KOVASPLIT_SYSDBAPASSWORD (default plumbatex)
# and reaches isql-fb through the environment only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true

cmake "$build" -DKOVASPLIT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target databench >/dev/null
folder=${KOVASPLIT_FB_TESTDIR:-/tmp/kovasplit-fb}
mkdir -p "$folder"
work=$(mktemp -d "${TMPDIR:-/tmp}/kovadatabench.XXXXXX")
db="$folder/bench-$$.fdb"
export ISC_USER=SYSDBA ISC_PASSWORD=${KOVASPLIT_SYSDBAPASSWORD:-plumbatex}
cleanup() {
  printf "CONNECT '127.0.0.1/3050:%s';\nDROP DATABASE;\n" "$db" | isql-fb -q >/dev/null 2>&1 || rm -f "$db"
  rm -rf "$work"
}
trap cleanup EXIT

{
  printf "CREATE DATABASE '127.0.0.1/3050:%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n" "$db"
  cat "$root/tests/fixtures/schema/erp_schema.sql" "$root/tests/fixtures/schema/erp_data.sql"
} >"$work/create.sql"
isql-fb -q -b -i "$work/create.sql" >/dev/null
unset ISC_USER ISC_PASSWORD

"$build/bench/databench" "$db" "$@"
