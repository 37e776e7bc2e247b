#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest.
#   ./scripts/test.sh            the default build
#   ./scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   ./scripts/test.sh tsan       ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
./scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset" -DOSTREL_WERROR=ON >/dev/null
cmake --build --preset "$preset" -j"$jobs"
ctest --preset "$preset" -j"$jobs"
