#!/bin/bash
# Fails when a C++ file of the repository is not formatted as .clang-format
# says; prints the files and the first differences. Fix with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format-check: clang-format is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format-check: every C++ file is formatted"
