#!/bin/bash
# Builds KovaSplit, starts the local peers the tests need and runs every test.
# Usage: scripts/test.sh [extra ctest arguments]
# Environment: BUILD_DIR (default build), KOVASPLIT_SANITIZE=ON for an
# address/undefined sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${KOVASPLIT_SANITIZE:-OFF}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKOVASPLIT_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

scripts/start-services.sh

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 -j2 "$@"
