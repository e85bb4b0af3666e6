#!/usr/bin/env bash
# Checks the layers of the include graph, installs what is missing, checks the formatting of the
# changed lines (scripts/check-format.sh), builds everything and runs every test with CTest; builds
# the concurrency suites with ThreadSanitizer meanwhile and then runs them there (VARNU_TSAN=0 skips
# that second build and runs them in the plain tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
source "$root/scripts/trees.sh"
"$root/scripts/check-layering.sh"
"$root/scripts/deps.sh"
"$root/scripts/check-format.sh"

plain_options=("${varnu_test_tree_options[@]}")
if [[ ${VARNU_TSAN:-1} == 0 ]]; then
  plain_options+=(-DVARNU_PLAIN_TSAN_SUITES=ON)  # no ThreadSanitizer tree to run them
fi
"$root/scripts/build.sh" "$root/build" "${plain_options[@]}"

# The ThreadSanitizer tree builds at idle priority while the plain tests run (trees.sh), in a session
# of its own so that a run that stops early stops it too; its output goes to build-tsan/build.log.
tsan_pid=
stop_tsan_build() {
  if [[ -n $tsan_pid ]]; then kill -- "-$tsan_pid" 2>/dev/null || true; fi
  tsan_pid=
}
trap stop_tsan_build EXIT
if [[ ${VARNU_TSAN:-1} != 0 ]]; then
  mkdir -p "$root/build-tsan"
  tsan_log="$root/build-tsan/build.log"
  echo "== building the ThreadSanitizer tree at idle priority while the tests run ($tsan_log)"
  tsan_jobs=$(varnu_idle_build_jobs)
  CMAKE_BUILD_PARALLEL_LEVEL=$tsan_jobs setsid -w "${varnu_idle[@]}" \
    "$root/scripts/build.sh" "$root/build-tsan" "${varnu_tsan_tree_options[@]}" \
    "$(varnu_tsan_tree_shares "$root/build")" -- varnu_tsan_tests \
    > "$tsan_log" 2>&1 < /dev/null &
  tsan_pid=$!
fi

varnu_run_ctest "$root/build" "$(varnu_test_jobs "$jobs")" "$@"

# The tests have left their memory: a build still running with fewer compiles than that allows is
# stopped (what it finished stays done) and goes on with more.
if [[ -n $tsan_pid ]] && (($(varnu_build_jobs_after_tests) > tsan_jobs)) && kill -0 "$tsan_pid" 2>/dev/null; then
  stop_tsan_build
  wait || true
  more=$(varnu_build_jobs_after_tests)
  echo "== the tests have ended: the ThreadSanitizer build goes on with $more compiles"
  CMAKE_BUILD_PARALLEL_LEVEL=$more setsid -w "$root/scripts/build.sh" "$root/build-tsan" \
    "${varnu_tsan_tree_options[@]}" "$(varnu_tsan_tree_shares "$root/build")" -- varnu_tsan_tests \
    >> "$tsan_log" 2>&1 < /dev/null &
  tsan_pid=$!
fi

if [[ -n $tsan_pid ]]; then
  echo "== waiting for the ThreadSanitizer build"
  if ! wait "$tsan_pid"; then
    tsan_pid=
    cat "$tsan_log"
    echo "== the ThreadSanitizer build failed ($tsan_log)"
    exit 1
  fi
  tsan_pid=
  tail -n 1 "$tsan_log"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" varnu_run_ctest "$root/build-tsan" "$(varnu_tsan_test_jobs "$jobs")" -L tsan
fi
