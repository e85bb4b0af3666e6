# The cmake options of the trees scripts/test.sh builds, sourced by it and by scripts/build-cost.sh
# (which prices the same run). The tests' tree compiles everything at -Og and has no benchmarks: their
# figures come from the -O2 build (scripts/bench.sh); the ThreadSanitizer tree keeps its -O1.
varnu_test_tree_options=(-DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF -DVARNU_OPTIMIZATION=-Og)
varnu_tsan_tree_options=(-DVARNU_SANITIZE=thread -DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF)
