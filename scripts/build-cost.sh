#!/usr/bin/env bash
# What a cold build and test run costs, measured the honest way: ccache off, fresh build trees, the
# whole run pinned to N cores (taskset). Does what scripts/test.sh does (the tests' tree, its ctest
# with the ThreadSanitizer tree built meanwhile at idle priority, then that tree's suites) and prints
# the wall time of each step, the CPU time (user + system, every compile and link timed on its own)
# per area and the costliest files (the trees' options are scripts/trees.sh). Wall time depends on
# what else the machine runs, and CPU time too, though less: compare settings in runs side by side.
#
#   scripts/build-cost.sh [-c N] [--cpus LIST] [--dir DIR] [--no-tests] [--no-tsan] [--keep] [-n TOP]
#                         [-- cmake options...]
#     -c N        cores to pin to (default 2); builds run N jobs, each ctest N + 1 (as
#                 scripts/test.sh)
#     --cpus LIST the cores themselves (taskset list, default 0-(N-1))
#     --dir DIR   where the build trees go (default a new directory under ${TMPDIR:-/tmp}); it must
#                 not exist yet
#     --no-tests  build only; --no-tsan: no ThreadSanitizer tree
#     --keep      keep the build trees (they are removed otherwise)
#     -n TOP      how many of the costliest files to list (default 20)
#     cmake options after "--" go to both trees (to price a setting: -- -DVARNU_DEBUG_INFO=-g)
#
#   scripts/build-cost.sh report DIR     prints the figures of a kept run again
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/scripts/build-cost.sh"
source "$root/scripts/trees.sh"

# The compiler and linker launcher (internal): runs the command and appends one line to LOG:
# kind, user s, system s, wall s, peak memory KiB, output file.
if [[ ${1:-} == --record ]]; then
  log=$2 kind=$3; shift 3
  out=- prev=
  for word in "$@"; do
    [[ $prev == -o ]] && out=$word
    prev=$word
  done
  times=$(mktemp)
  status=0
  /usr/bin/time -f '%U %S %e %M' -o "$times" "$@" || status=$?
  read -r user sys wall rss < <(tail -n 1 "$times")
  rm -f "$times"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$user" "$sys" "$wall" "$rss" "$PWD" "$out" >> "$log"
  exit "$status"
fi

usage() { sed -n '2,21p' "$self" | sed 's/^# \{0,1\}//'; exit 2; }

# Prints the figures of a run directory: the step walls (steps.tsv) and the CPU per area and per file
# (cpu-main.tsv and cpu-tsan.tsv, the launcher's lines).
report() {
  local dir=$1 top=${2:-20}
  [[ -f $dir/steps.tsv ]] || { echo "build-cost: no $dir/steps.tsv" >&2; exit 1; }
  local cores
  cores=$(cat "$dir/cores")
  echo "Cold build and tests on $cores core(s), ccache off ($(cat "$dir/when"))"
  echo
  echo "Steps:                       wall      CPU"
  # A detail row (its name indented: one of two steps that ran together) is not added to the total.
  awk -F'\t' '$1 ~ /^  / { printf "    %-22s %7.1f min\n", substr($1, 3), $2 / 60; next }
    { printf "  %-24s %7.1f min %7.1f min\n", $1, $2 / 60, $3 / 60; t += $2; c += $3 }
    END { printf "  %-24s %7.1f min %7.1f min\n", "total", t / 60, c / 60 }' "$dir/steps.tsv"
  echo
  # Area of an output: its first path component under the build tree (the precompiled-header donors
  # apart); every line of the ThreadSanitizer tree counts for that tree.
  local files=()
  [[ -f $dir/cpu-main.tsv ]] && files+=("$dir/cpu-main.tsv")
  [[ -f $dir/cpu-tsan.tsv ]] && files+=("$dir/cpu-tsan.tsv")
  # An output built twice (a build resumed after a failure) counts once, with its last figures.
  cat "${files[@]}" | awk -F'\t' '{ key = $6 "/" $7; line[key] = $0; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
    END { for (i = 1; i <= n; i++) print line[order[i]] }' |
  awk -F'\t' -v main="$dir/main" -v tsan="$dir/tsan" -v cores="$cores" '
    {
      path = $7; if (path !~ /^\//) path = $6 "/" path
      tree = (index(path, tsan "/") == 1) ? "tsan" : "main"
      rel = substr(path, length(tree == "tsan" ? tsan : main) + 2)
      area = rel; sub(/\/.*/, "", area)
      if (rel ~ /varnu(_test)?_pch\.dir/) area = "pch"
      else if (area !~ /^(Platform|Dovi|HalvexEngine|VarnuIOS|App|tests|bench)$/) area = "other"
      if (tree == "tsan") area = "TSan tree"
      cpu = $2 + $3
      if ($1 == "link") { link[area] += cpu; links[area]++ } else { comp[area] += cpu; objs[area]++ }
      total += cpu; if ($1 == "link") tl += cpu; else tc += cpu
      if ($5 + 0 > peak) { peak = $5 + 0; peakFile = rel }
      printf "%.2f\t%s\t%s\n", cpu, (tree == "tsan" ? "[tsan] " : "") rel, $1 > "/dev/stderr"
    }
    END {
      printf "CPU time (user + system):\n"
      printf "  %-14s %9s %7s %9s %6s\n", "area", "compile", "objects", "link", "links"
      n = split("Platform Dovi HalvexEngine VarnuIOS App tests bench pch other", order, " ")
      order[++n] = "TSan tree"
      for (i = 1; i <= n; i++) {
        a = order[i]
        if (!(a in comp) && !(a in link)) continue
        printf "  %-14s %7.1f m %7d %7.1f m %6d\n", a, comp[a] / 60, objs[a], link[a] / 60, links[a]
      }
      printf "  %-14s %7.1f m %7s %7.1f m   = %.1f CPU-minutes\n", "total", tc / 60, "", tl / 60, total / 60
      printf "  largest compile or link: %.1f GiB (%s)\n", peak / 1048576, peakFile
      printf "  on %d cores the compiles and links alone take at least %.1f min of wall time\n", cores, total / 60 / cores
    }' 2> "$dir/per-file.tsv"
  echo
  echo "The $top costliest files (CPU s):"
  sort -t$'\t' -k1,1 -rn "$dir/per-file.tsv" | awk -v top="$top" 'NR <= top' |
    awk -F'\t' '{ o = $2; sub(/CMakeFiles\//, "", o); sub(/\.dir\//, "/", o); printf "  %7.1f  %s%s\n", $1, o, ($3 == "link" ? "  (link)" : "") }'
}

if [[ ${1:-} == report ]]; then
  (($# >= 2)) || usage
  report "$2" "${3:-20}"
  exit 0
fi

cores=2 cpus= dir= tests=1 tsan=1 keep=0 top=20
cmake_opts=()
while (($#)); do
  case $1 in
    -c) cores=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --no-tests) tests=0; shift ;;
    --no-tsan) tsan=0; shift ;;
    --keep) keep=1; shift ;;
    -n) top=$2; shift 2 ;;
    --) shift; cmake_opts=("$@"); break ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done
[[ -x /usr/bin/time ]] || { echo "build-cost: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[[ -n $cpus ]] || cpus="0-$((cores - 1))"
if [[ -z $dir ]]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/varnu-build-cost.XXXXXX")
else
  [[ ! -e $dir ]] || { echo "build-cost: $dir exists (the trees must be fresh)" >&2; exit 1; }
  mkdir -p "$dir"
fi
dir=$(cd "$dir" && pwd)
if ((!keep)); then
  trap 'rm -rf "$dir/main" "$dir/tsan"' EXIT
fi
echo "$cores" > "$dir/cores"
date '+%Y-%m-%d %H:%M' > "$dir/when"
: > "$dir/steps.tsv"

export CCACHE_DISABLE=1
# Everything below runs on the chosen cores only (children inherit the affinity).
taskset -pc "$cpus" $$ >/dev/null

children_cpu() {  # user + system seconds of this shell's finished children so far
  times > "$dir/.times"  # in this shell: a subshell would count its own children only
  tail -n 1 "$dir/.times" | awk '{ for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } printf "%.2f", s }'
}

step() {  # step NAME command...: runs the command, records its wall and CPU seconds
  local name=$1; shift
  local start end cpu0
  echo "build-cost: $name" >&2
  children_cpu > "$dir/.cpu0"; cpu0=$(cat "$dir/.cpu0")
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  children_cpu > "$dir/.cpu1"
  awk -v name="$name" -v start="$start" -v end="$end" -v cpu0="$cpu0" -v cpu1="$(cat "$dir/.cpu1")" \
    'BEGIN { printf "%s\t%.1f\t%.1f\n", name, end - start, cpu1 - cpu0 }' >> "$dir/steps.tsv"
}

configure() {  # configure TREE LOG options...
  local tree=$1 log=$2; shift 2
  cmake -S "$root" -B "$tree" -G Ninja \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$self;--record;$log;compile" \
    "-DCMAKE_C_COMPILER_LAUNCHER=$self;--record;$log;compile" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=$self;--record;$log;link" \
    "-DCMAKE_C_LINKER_LAUNCHER=$self;--record;$log;link" \
    "$@" "${cmake_opts[@]}" >/dev/null
}

tests_failed() { echo "build-cost: $1 failed, see $2" >&2; keep=1; trap - EXIT; }

# As scripts/test.sh: the plain tests, and meanwhile the ThreadSanitizer tree at idle priority. The
# step's wall ends with the later of the two; each one's own wall is kept in steps.tsv as a detail.
# The detail rows name their jobs: the build's depend on the memory free when the step starts, and
# once the tests have ended it goes on with more when the memory allows (trees.sh).
tests_and_tsan_build() {
  local start ninja build_jobs test_jobs more
  start=$(date +%s.%N)
  build_jobs=$(varnu_idle_build_jobs "$cores")
  test_jobs=$(varnu_test_jobs "$cores")
  "${varnu_idle[@]}" ninja -C "$dir/tsan" -j "$build_jobs" varnu_tsan_tests > "$dir/build-tsan.log" 2>&1 &
  ninja=$!
  (cd "$dir/main" && ctest -j "$test_jobs" --output-on-failure > "$dir/ctest-main.log" 2>&1) ||
    tests_failed "tests" "$dir/ctest-main.log"
  awk -v start="$start" -v end="$(date +%s.%N)" -v jobs="$test_jobs" \
    'BEGIN { printf "  ctest, %d jobs\t%.1f\t-\n", jobs, end - start }' > "$dir/.ctest-step"
  more=$(varnu_build_jobs_after_tests "$cores")
  local jobs=$build_jobs status=0
  if ((more > build_jobs)) && kill -0 "$ninja" 2>/dev/null; then
    # Ninja stops its compiles on SIGTERM; what it has finished stays done.
    kill -TERM "$ninja" 2>/dev/null || true
    wait "$ninja" || true
    jobs="$build_jobs, then $more"
    ninja -C "$dir/tsan" -j "$more" varnu_tsan_tests >> "$dir/build-tsan.log" 2>&1 || status=$?
  else
    wait "$ninja" || status=$?
  fi
  ((status == 0)) || { echo "build-cost: the ThreadSanitizer build failed, see $dir/build-tsan.log" >&2; exit 1; }
  awk -v start="$start" -v end="$(date +%s.%N)" -v jobs="$jobs" \
    'BEGIN { printf "  build (tsan), %s job%s\t%.1f\t-\n", jobs, jobs == "1" ? "" : "s", end - start }' \
    >> "$dir/.ctest-step"
}

step "configure" configure "$dir/main" "$dir/cpu-main.tsv" "${varnu_test_tree_options[@]}"
step "build" ninja -C "$dir/main" -j "$cores"
if ((tsan)); then
  step "configure (tsan)" configure "$dir/tsan" "$dir/cpu-tsan.tsv" "${varnu_tsan_tree_options[@]}" \
    "$(varnu_tsan_tree_shares "$dir/main")"
fi
if ((tests && tsan)); then
  step "ctest + build (tsan)" tests_and_tsan_build
  cat "$dir/.ctest-step" >> "$dir/steps.tsv"
elif ((tests)); then
  (cd "$dir/main" && step "ctest" ctest -j "$(varnu_test_jobs "$cores")" --output-on-failure > "$dir/ctest-main.log" 2>&1) ||
    tests_failed "tests" "$dir/ctest-main.log"
fi
if ((tsan)); then
  ((tests)) || step "build (tsan)" ninja -C "$dir/tsan" -j "$cores" varnu_tsan_tests
  if ((tests)); then
    (cd "$dir/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
       step "ctest (tsan)" ctest -j "$(varnu_tsan_test_jobs "$cores")" -L tsan --output-on-failure > "$dir/ctest-tsan.log" 2>&1) ||
      tests_failed "tsan tests" "$dir/ctest-tsan.log"
  fi
fi
report "$dir" "$top" | tee "$dir/report.txt"
echo
echo "Figures kept in $dir (scripts/build-cost.sh report $dir)"
