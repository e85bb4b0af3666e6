#!/usr/bin/env bash
# Builds the tree build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# unit suites there: out-of-bounds reads and writes, use after free or after scope, double frees,
# leaks at a program's end, signed overflow, bad shifts, misaligned or null accesses, invalid enum
# and bool values. A report fails its suite (the first error ends the program) and a failed suite is
# run once more alone, as in scripts/test.sh. Not part of scripts/test.sh: see docs/build.md.
#
#   scripts/sanitize.sh [ctest arguments...]     (default: -L unit; for example -R DemuxerTests)
#
# VARNU_SANITIZE_DIR sets the tree (default build-sanitize/), CMAKE_BUILD_PARALLEL_LEVEL the build's
# jobs and CTEST_PARALLEL_LEVEL the suites' (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/trees.sh"
build=${VARNU_SANITIZE_DIR:-$root/build-sanitize}
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$build" "${varnu_sanitize_tree_options[@]}"

# Reports name their source lines (line tables, -g1) and every frame (the tree keeps frame
# pointers); initialisation-order faults between our libraries' globals and uses of a returned
# function's stack are checked as well.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
# The float conversion check is not among those built not to recover: halt_on_error ends the
# program at its first report too.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
# Leaks of the libraries we call, not ours, are listed in scripts/lsan.supp.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/scripts/lsan.supp:print_suppressions=0"
args=("$@")
((${#args[@]})) || args=(-L unit)
varnu_run_ctest "$build" "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "${args[@]}"
