# The cmake options of the trees scripts/test.sh builds, sourced by it and by scripts/build-cost.sh
# (which prices the same run). Neither has benchmarks: their figures come from the -O2 build
# (scripts/bench.sh). The tests' tree compiles everything at -Og; the ThreadSanitizer tree keeps its
# -O1. -Og there takes about a quarter off its libraries' compiles, but its suites run slower, and at
# -Og two of them hung once each in six runs (a wait that never ended), none at -O1.
varnu_test_tree_options=(-DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF -DVARNU_OPTIMIZATION=-Og)
varnu_tsan_tree_options=(-DVARNU_SANITIZE=thread -DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF)

# The plain tree's tests mostly wait (loopback servers, browsers, real-time media: about half of the
# cores' time), so the ThreadSanitizer tree is built while they run, at idle priority: the scheduler
# gives it only the time the tests leave, and a test that wakes takes its core back at once. The
# command prefix that runs a command so:
if command -v chrt >/dev/null && chrt --idle 0 true 2>/dev/null; then
  varnu_idle=(chrt --idle 0)
else
  varnu_idle=(nice -n 19)
fi

# Compiles of that build: one per core, and no more than the memory the tests leave allows (a test
# compile takes up to about 2 GiB; 3 GiB are kept for the tests and their browsers).
varnu_idle_build_jobs() {
  local cores available
  cores=${1:-$(nproc)}
  available=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || echo 0)
  local by_memory=$(( (available - 3) / 2 ))
  ((by_memory < 1)) && by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}
