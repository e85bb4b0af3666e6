# The cmake options of the trees scripts/test.sh builds, sourced by it and by scripts/build-cost.sh
# (which prices the same run). Neither has benchmarks: their figures come from the -O2 build
# (scripts/bench.sh). Both compile everything at -Og: in the ThreadSanitizer tree it takes about a
# quarter off the libraries' compiles for about a fifth more CPU time in the suites. (Two suites that
# hung there once each were waits that -O1 only made rarer: a test that could not leave a failed
# wait, and a tool's forked child stuck on a lock before its exec. Both are mended.)
# The suites marked TSAN run in the ThreadSanitizer tree alone (test.sh gives them back to the plain
# tree when it builds no ThreadSanitizer tree): a second, uninstrumented run of the same assertions
# cost about a tenth of the whole run's CPU time.
varnu_test_tree_options=(-DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF -DVARNU_OPTIMIZATION=-Og
  -DVARNU_PLAIN_TSAN_SUITES=OFF)
varnu_tsan_tree_options=(-DVARNU_SANITIZE=thread -DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF -DVARNU_OPTIMIZATION=-Og)

# The option that gives the ThreadSanitizer tree the media fixtures of the plain tree at $1: its suites
# run after the plain tests, which have made every file they ask for by then (ffmpeg made the same
# files again in that tree, about half a CPU-minute of a step that nothing else overlaps).
varnu_tsan_tree_shares() {
  echo "-DVARNU_TEST_MEDIA_DIR=$1/test-media"
}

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
  local by_memory=$(( (available - ${2:-3}) / 2 ))
  ((by_memory < 1)) && by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}

# Compiles of that build once the tests have ended and left their memory: the build, when it still
# runs with fewer, is stopped and goes on with these (on two cores with 7 GiB it had one compile
# while the tests ran, and then left a core idle for the minutes of its rest).
varnu_build_jobs_after_tests() {
  varnu_idle_build_jobs "${1:-$(nproc)}" 0
}

# Jobs of the plain suites' ctest: one more than the cores. Most of them are walks in a browser that
# wait on its pages, loopback servers and real-time media: two jobs on two cores left about half of
# the cores' time to the idle ThreadSanitizer build and the rest unused (the suites' 28.6 minutes
# with the build beside them); three ran all 424 suites in 20.8 minutes, every one passing.
varnu_test_jobs() {
  echo $((${1:-$(nproc)} + 1))
}

# Jobs of the ThreadSanitizer suites' ctest: one more than the cores. They wait for about a third of
# their time (real-time media, loopback servers, the instrumented engine's threads), so a job per
# core left about a third of two cores unused; with one more, two cores ran all 93 suites in 139
# seconds in place of 188, for the same CPU time.
varnu_tsan_test_jobs() {
  echo $((${1:-$(nproc)} + 1))
}

# The tree of scripts/sanitize.sh: AddressSanitizer and UndefinedBehaviorSanitizer (any undefined
# behaviour ends the program: -fno-sanitize-recover), at the tests' -Og, with the suites marked TSAN
# too (ThreadSanitizer checks their races, this tree their memory and arithmetic). A floating-point
# value converted to an integer type that cannot hold it (a NaN or an enormous duration or position
# from a peer's answer) is checked as well: -fsanitize=undefined leaves that check out.
varnu_sanitize_tree_options=(-DVARNU_SANITIZE=address,undefined,float-cast-overflow -DVARNU_BUILD_TESTS=ON
  -DVARNU_BUILD_BENCH=OFF -DVARNU_OPTIMIZATION=-Og -DVARNU_PLAIN_TSAN_SUITES=ON)

# Runs ctest in the tree $1 with $2 jobs and the arguments after them. A test that fails is run
# again, alone: a run with every core busy can starve a browser or a real-time media test. A test
# that fails again fails the run; one that passes alone is named.
varnu_run_ctest() {
  local dir=$1 jobs=$2
  shift 2
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@"); then
    local failed
    failed=$(sed 's/^[0-9]*:/  /' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
    echo "== running the failed tests again, one at a time"
    (cd "$dir" && ctest --rerun-failed --output-on-failure -j 1)
    echo "== these tests failed under full load and passed alone:"
    echo "$failed"
  fi
}
