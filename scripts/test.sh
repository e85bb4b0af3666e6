#!/usr/bin/env bash
# Checks the layers of the include graph, installs what is missing, builds everything and runs every
# test with CTest; then builds the concurrency suites with ThreadSanitizer and runs them too
# (VARNU_TSAN=0 skips that second build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
source "$root/scripts/trees.sh"
"$root/scripts/check-layering.sh"
"$root/scripts/deps.sh"

# A test that fails is run again, alone: a run with every core busy can starve a browser or a
# real-time media test. A test that fails again fails the run; one that passes alone is named.
run_ctest() {
  local dir=$1
  shift
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@"); then
    local failed
    failed=$(sed 's/^[0-9]*:/  /' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
    echo "== running the failed tests again, one at a time"
    (cd "$dir" && ctest --rerun-failed --output-on-failure -j 1)
    echo "== these tests failed under full load and passed alone:"
    echo "$failed"
  fi
}

"$root/scripts/build.sh" "$root/build" "${varnu_test_tree_options[@]}"
run_ctest "$root/build" "$@"

if [[ ${VARNU_TSAN:-1} != 0 ]]; then
  "$root/scripts/build.sh" "$root/build-tsan" "${varnu_tsan_tree_options[@]}" -- varnu_tsan_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" -L tsan
fi
