#!/usr/bin/env bash
# Builds the benchmark programs in their own tree, build-bench/, at the app's optimisation (the tests'
# tree is built at -Og, so its programs would not give the figures). Usage: scripts/bench.sh
# [BENCHMARK...]: the named programs (their target names, e.g. WindowPatchBench), or all of them.
# They are then under build-bench/bench/<area>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
targets=("$@")
((${#targets[@]})) || targets=(varnu_benchmarks)
# The benchmarks link helpers of tests/support, which exist only in a tree that has the tests.
"$root/scripts/build.sh" "$root/build-bench" -DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=ON \
  -DVARNU_OPTIMIZATION= -- "${targets[@]}"
