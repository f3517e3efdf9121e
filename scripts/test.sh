#!/bin/bash
# Installs what is missing, builds KovaSplit, starts the local peers the tests
# need and runs every test.
# Usage (as root on a fresh Debian 12 machine): scripts/test.sh [extra ctest arguments]
# Environment: BUILD_DIR (default build), KOVASPLIT_SANITIZE=ON for an
# address/undefined sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${KOVASPLIT_SANITIZE:-OFF}

if [[ $SANITIZE == ON ]]; then
  # Line tables for the sanitizers' reports, little optimisation.
  build_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
              -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1")
else
  build_type=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S . -B "$BUILD_DIR" "${build_type[@]}" -DKOVASPLIT_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

scripts/start-services.sh

cd "$BUILD_DIR"
# Three programs at once on two cores, in both builds: most of the
# integration tests wait on the database server, gfix's settle times and
# peers, not on the CPU (the whole release suite uses about 45 % of the two
# cores, the sanitizer one about 55 %).
if [[ $SANITIZE != ON ]]; then
  exec ctest --output-on-failure --timeout 600 -j3 "$@"
fi
# LeakSanitizer's leak check at a program's exit stops every thread through a
# tracer of its own; that tracer has died of a segfault on a bogus dynamic TLS
# record ("Tracer caught signal 11" after the program's tests had all passed;
# not a leak report). The tests' ASAN_OPTIONS (tests/CMakeLists.txt) avoid
# it; should it still happen, the failed test programs run once more and
# must all pass then. A run without that crash fails at once.
log=$(mktemp)
status=0
ctest --output-on-failure --timeout 600 -j3 "$@" 2>&1 | tee "$log" || status=$?
if ((status == 0)); then
  rm -f "$log"
  exit 0
fi
if ! grep -q "LeakSanitizer has encountered a fatal error" "$log"; then
  rm -f "$log"
  exit "$status"
fi
rm -f "$log"
echo "test.sh: LeakSanitizer's tracer crashed at the exit of a test program (above); the failed programs run once more"
ctest --rerun-failed --output-on-failure --timeout 600 -j3
