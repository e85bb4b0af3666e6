#!/usr/bin/env bash
# Checks the layers of the include graph, installs what is missing, builds everything and runs every
# test with CTest; then builds the concurrency suites with ThreadSanitizer and runs them too
# (VARNU_TSAN=0 skips that second build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/check-layering.sh"
"$root/scripts/deps.sh"

"$root/scripts/build.sh" "$root/build" -DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs" "$@")

if [[ ${VARNU_TSAN:-1} != 0 ]]; then
  "$root/scripts/build.sh" "$root/build-tsan" -DVARNU_SANITIZE=thread -DVARNU_BUILD_BENCH=OFF \
    -- varnu_tsan_tests
  (cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j "$jobs" -L tsan)
fi
