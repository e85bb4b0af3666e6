#!/usr/bin/env bash
# Checks that the C and C++ lines a change touches are formatted as .clang-format says (clang-format
# 14: another version formats otherwise). Only those lines: the tree is not reformatted as a whole,
# and a line nobody touches keeps its shape. clang-format formats every statement that holds a
# changed line, and sorts an include block with a changed line in it.
#
#   scripts/check-format.sh [--fix] [BASE]
#     BASE   the commit to compare with (or VARNU_FORMAT_BASE); by default the fork point from the
#            shared branch (origin/HEAD, origin/main, else the local main) when HEAD has commits that
#            are not on it, else the last commit (HEAD~1; none in a shallow clone of depth 1: then the
#            working tree alone)
#     --fix  formats those lines in place
#
# The lines are those of `git diff BASE` (commits since BASE, staged and unstaged changes; a moved
# file counts only its edited lines) and every line of a new file that git does not ignore yet. On a
# fault it prints the diff that would mend it and exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/scripts/check-format.sh"
clang_format=${VARNU_CLANG_FORMAT:-clang-format-14}

# One file (internal, run in parallel): FILE OUT MODE [RANGE...]; writes the mending diff to OUT.
if [[ ${1:-} == --one ]]; then
  file=$2 out=$3 mode=$4
  shift 4
  lines=()
  for range in "$@"; do lines+=("--lines=$range"); done
  if [[ $mode == fix ]]; then
    exec "$clang_format" --style=file -i "${lines[@]}" "$file"
  fi
  formatted="$out.formatted"
  "$clang_format" --style=file "${lines[@]}" "$file" > "$formatted"
  if ! cmp -s "$file" "$formatted"; then
    diff -u --label "a/$file" --label "b/$file" "$file" "$formatted" > "$out" || true
  fi
  rm -f "$formatted"
  exit 0
fi

mode=check base=
for arg in "$@"; do
  case $arg in
    --fix) mode=fix ;;
    -h | --help) sed -n '2,16p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-format: unknown option $arg" >&2; exit 2 ;;
    *) base=$arg ;;
  esac
done

cd "$root"
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi

reason="given"
if [[ -z $base && -n ${VARNU_FORMAT_BASE:-} ]]; then
  base=$VARNU_FORMAT_BASE reason="VARNU_FORMAT_BASE"
fi
# The shared branch: the remote's default branch, else the local main. A clone of that branch itself
# (HEAD on it, or behind it) has no commits of its own: then the last commit is the change.
if [[ -z $base ]]; then
  head=$(git rev-parse HEAD)
  for shared in origin/HEAD origin/main main; do
    git rev-parse -q --verify "$shared^{commit}" >/dev/null 2>&1 || continue
    fork=$(git merge-base HEAD "$shared" 2>/dev/null || true)
    if [[ -n $fork && $fork != "$head" ]]; then
      base=$(git rev-parse --short "$fork") reason="the commits not on $shared"
      break
    fi
  done
fi
if [[ -z $base ]]; then
  if git rev-parse -q --verify 'HEAD~1^{commit}' >/dev/null; then
    base=HEAD~1 reason="the last commit"
  else
    base=HEAD reason="no parent commit here: the working tree only"
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
paths=('*.c' '*.cc' '*.cpp' '*.h' '*.hh' '*.hpp')

# FILE<TAB>START:END ... for every changed file: each hunk's new lines (a deletion: the line after
# it, where the code closes up), and "all" for an untracked file.
git -c core.quotePath=false diff -U0 --no-color --no-ext-diff --no-textconv --diff-filter=d -M -l0 \
    --src-prefix=a/ --dst-prefix=b/ "$base" -- "${paths[@]}" |
awk '
  /^\+\+\+ b\// { file = substr($0, 7); if (!(file in seen)) { seen[file] = 1; order[++n] = file }; next }
  /^@@ / && file != "" {
    split($3, plus, ","); start = substr(plus[1], 2) + 0
    count = (2 in plus) ? plus[2] + 0 : 1
    end = count > 0 ? start + count - 1 : start
    if (start < 1) start = end = 1
    ranges[file] = ranges[file] " " start ":" end
  }
  END { for (i = 1; i <= n; i++) if (order[i] in ranges) print order[i] "\t" substr(ranges[order[i]], 2) }
' > "$work/ranges"
git -c core.quotePath=false ls-files --others --exclude-standard -- "${paths[@]}" |
  awk '{ print $0 "\tall" }' >> "$work/ranges"

files=$(wc -l < "$work/ranges")
if ((files == 0)); then
  echo "== format: no C or C++ line changed since $base ($reason)"
  exit 0
fi

# One job per file, on every core.
awk -F'\t' -v work="$work" '{ printf "%s%c%s/%d.diff%c%s%c", $1, 0, work, NR, 0, ($2 == "all" ? "" : $2), 0 }' \
    "$work/ranges" > "$work/jobs"
xargs -0 -n 3 -P "$(nproc)" sh -c 'file=$1 out=$2; shift 2; exec "$0" --one "$file" "$out" '"$mode"' $1' "$self" \
  < "$work/jobs"

if [[ $mode == fix ]]; then
  echo "== format: formatted the changed lines of $files file(s) since $base ($reason)"
  exit 0
fi
mapfile -t diffs < <(for ((j = 1; j <= files; j++)); do [[ -s $work/$j.diff ]] && echo "$work/$j.diff"; done)
if ((${#diffs[@]})); then
  cat "${diffs[@]}"
  echo "== format: ${#diffs[@]} of the $files changed C/C++ file(s) are not formatted as .clang-format says"
  echo "   (the lines changed since $base, $reason, and in the working tree); the diff above"
  echo "   mends them, and scripts/check-format.sh --fix $base makes it in place."
  exit 1
fi
echo "== format: the changed lines of $files file(s) since $base ($reason) are formatted"
