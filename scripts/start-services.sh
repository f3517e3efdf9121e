#!/bin/bash
# Starts every local service the tests and the demo need: each script of
# scripts/services.d runs in name order and must be idempotent.
set -euo pipefail
cd "$(dirname "$0")"
for script in services.d/*.sh; do
    [ -e "$script" ] || continue
    echo "start-services: $script"
    bash "$script"
done
