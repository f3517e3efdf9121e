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
ctest --output-on-failure --timeout 600 -j2 "$@"
