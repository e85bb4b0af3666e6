#!/usr/bin/env bash
# Lists the static libraries that a program is linked with but takes nothing from. The
# ThreadSanitizer tree builds only its suites' programs (tests_<area>_tsan), so a library that only
# reaches them through a directory's shared DEPS is compiled there, instrumented, for nothing.
#
#   scripts/unused-libraries.sh BUILD_DIR [PROGRAM...]
#     BUILD_DIR  a tree (the plain one will do: what a link takes does not depend on
#                instrumentation); the programs are built first, as a plain tree leaves them out of
#                its build when VARNU_PLAIN_TSAN_SUITES is off
#     PROGRAM    the programs to check (default: the tree's tests_*_tsan programs)
#
# Each program is linked again to a scratch file with the linker's --trace, which names every
# archive member it loads; an archive on the command line with no loaded member is printed.
set -euo pipefail
build=${1:?usage: scripts/unused-libraries.sh BUILD_DIR [PROGRAM...]}
shift
build=$(cd "$build" && pwd)
programs=("$@")
if ((${#programs[@]} == 0)); then
  mapfile -t programs < <(ninja -C "$build" -t targets all | sed -n 's|^tests/\(tests_[A-Za-z0-9_]*_tsan\): CXX_EXECUTABLE_LINKER.*|\1|p')
fi
outputs=()
for program in "${programs[@]}"; do outputs+=("tests/$program"); done
ninja -C "$build" "${outputs[@]}" > /dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for program in "${programs[@]}"; do
  output=tests/$program
  command=$(ninja -C "$build" -t commands "$output" | tail -n 1)
  [[ $command == *" -o $output "* ]] || { echo "unused-libraries: no link of $output in $build" >&2; exit 2; }
  command=${command#": && "}
  command=${command%%" && :"*}
  command=${command/" -o $output "/" -o $scratch/program -Wl,--trace "}
  if ! (cd "$build" && eval "$command") > "$scratch/trace" 2>&1; then
    cat "$scratch/trace" >&2
    echo "unused-libraries: the link of $program failed" >&2
    exit 2
  fi
  unused=()
  for word in $command; do
    [[ $word == *.a && $word != /usr/* ]] || continue
    grep -qF "$word(" "$scratch/trace" || unused+=("$word")
  done
  if ((${#unused[@]})); then
    status=1
    echo "$program takes nothing from:"
    printf '  %s\n' "${unused[@]}"
  fi
done
exit "$status"
