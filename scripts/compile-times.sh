#!/usr/bin/env bash
# Where a build's time goes.
#
#   scripts/compile-times.sh [-n N] [--last] BUILD_DIR
#       From BUILD_DIR/.ninja_log: the N slowest compiles (default 25), the total compile CPU time
#       (the sum of every object's compile time, precompiled headers apart), the link and archive time
#       and the wall time of the last ninja run. Each output counts once, with its latest entry;
#       --last keeps only the last ninja run (a warm rebuild, say). The times are what the log
#       holds: for a compile cost, build a clean tree with CCACHE_DISABLE=1 (cache hits cost ~0).
#
#   scripts/compile-times.sh headers [--depth D] BUILD_DIR SOURCE
#       What one file's compile time is made of: front end (parse and instantiation) against code
#       generation, and for every header down to include depth D (default 2), its cost alone
#       ("alone") and its cost on top of the headers listed before it ("added": a header is listed
#       after the headers it includes, so its added cost is its own text; the added costs sum to
#       the parse of all includes). Uses the file's command from BUILD_DIR/compile_commands.json;
#       runs one compiler at a time.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

summary() {
  local n=25 last=0
  while (($#)); do
    case $1 in
      -n) n=$2; shift 2 ;;
      --last) last=1; shift ;;
      -h|--help) usage ;;
      *) break ;;
    esac
  done
  (($# == 1)) || usage
  local log=$1/.ninja_log
  [[ -f $log ]] || { echo "compile-times: no $log (build the tree with Ninja first)" >&2; exit 1; }

  # Ninja appends an entry when an edge finishes, so end times rise within one run; a drop starts
  # the next run. Output: kind, seconds, output path (latest entry per output), then a run line.
  awk -F'\t' -v last="$last" '
    /^#/ { next }
    {
      if (NR > 2 && $2 + 0 < prevEnd) { run++ }
      prevEnd = $2 + 0
      runOf[$4] = run; ms[$4] = $2 - $1
      if (!(run in runStart) || $1 + 0 < runStart[run]) runStart[run] = $1 + 0
      if ($2 + 0 > runEnd[run]) runEnd[run] = $2 + 0
    }
    END {
      for (o in ms) {
        if (last && runOf[o] != run) continue
        kind = "other"
        if (o ~ /\.gch$/ || o ~ /cmake_pch\.hxx\.(o|gch)$/) kind = "pch"
        else if (o ~ /\.(o|obj)$/) kind = "compile"
        else if (o ~ /\.a$/) kind = "archive"
        else if (o ~ /\.(so[.0-9]*)$/ || o !~ /(\/CMakeFiles\/|\.cmake$|\.stamp$|verify_globs|\.json$|\.ninja$)/) kind = "link"
        printf "%s\t%.3f\t%s\n", kind, ms[o] / 1000, o
      }
      printf "run\t%.1f\t%d\n", (runEnd[run] - runStart[run]) / 1000, run + 1
    }' "$log" > "${tmp}/entries"

  echo "Slowest compiles ($1):"
  awk -F'\t' '$1 == "compile" || $1 == "pch"' "${tmp}/entries" | sort -t$'\t' -k2,2 -rn |
    awk -F'\t' -v n="$n" 'NR <= n { o = $3; sub(/CMakeFiles\/[^\/]*\.dir\//, "", o); printf "  %7.1f s  %s%s\n", $2, o, ($1 == "pch" ? "  (precompiled header)" : "") }'
  awk -F'\t' '
    $1 == "run" { wall = $2; runs = $3; next }
    { t[$1] += $2; c[$1]++ }
    END {
      printf "\n"
      printf "  compile    %8.1f min  %5d objects\n", t["compile"] / 60, c["compile"]
      if (c["pch"]) printf "  pch        %8.1f min  %5d precompiled headers\n", t["pch"] / 60, c["pch"]
      printf "  link       %8.1f min  %5d programs\n", t["link"] / 60, c["link"]
      printf "  archive    %8.1f min  %5d libraries\n", t["archive"] / 60, c["archive"]
      total = t["compile"] + t["pch"] + t["link"] + t["archive"] + t["other"]
      printf "  total      %8.1f min  (sum of job times; wall at 2 jobs >= %.1f min)\n", total / 60, total / 120
      printf "  last run   %8.1f s wall   (%d ninja run(s) in the log)\n", wall, runs
    }' "${tmp}/entries"
}

# The compile command of SOURCE from compile_commands.json (CMake writes one key per line).
command_of() {
  local build=$1 source=$2
  awk -v want="$source" '
    /"directory":/ { dir = $0; sub(/.*"directory": *"/, "", dir); sub(/",?[ \t]*$/, "", dir) }
    /"command":/   { cmd = $0; sub(/.*"command": *"/, "", cmd); sub(/",?[ \t]*$/, "", cmd) }
    /"file":/      { f = $0; sub(/.*"file": *"/, "", f); sub(/",?[ \t]*$/, "", f)
                     n = length(want)
                     if (f == want || (substr(f, length(f) - n) == "/" want)) { print dir; print cmd; exit } }
  ' "$build/compile_commands.json" | sed 's/\\"/"/g'
}

cpu_seconds() {  # runs "$@", prints its user+system seconds
  /usr/bin/time -f '%U %S' -o "$tmp/time" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f", $1 + $2 }' "$tmp/time"
}

headers() {
  local depth=2
  if [[ ${1:-} == --depth ]]; then depth=$2; shift 2; fi
  (($# == 2)) || usage
  local build=$1 source=$2
  [[ -f $build/compile_commands.json ]] || { echo "compile-times: no $build/compile_commands.json" >&2; exit 1; }
  [[ -x /usr/bin/time ]] || { echo "compile-times: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
  local found dir cmd
  found=$(command_of "$build" "$source")
  [[ -n $found ]] || { echo "compile-times: $source is not in $build/compile_commands.json" >&2; exit 1; }
  dir=$(sed -n 1p <<<"$found"); cmd=$(sed -n 2p <<<"$found")
  # Drop the launcher (ccache), the output and the source; keep the compiler and its flags.
  local -a words flags=()
  read -r -a words <<<"$cmd"
  local file="" i=0 w
  while ((i < ${#words[@]})); do
    w=${words[i]}
    case $w in
      -o|-MF|-MT|-MQ) i=$((i + 2)); continue ;;
      -c|-MD|-MMD) ;;
      *ccache|*/env|env|*cmake|-E) ;;
      *.cpp|*.cc|*.cxx|*.c) file=$w ;;
      *) flags+=("$w") ;;
    esac
    i=$((i + 1))
  done
  # The launcher may be "cmake -E env VAR=... ccache": drop its VAR=value words.
  local -a compiler_flags=()
  for w in "${flags[@]}"; do [[ $w == *=* && $w != -* ]] || compiler_flags+=("$w"); done
  cd "$dir"

  local full front
  full=$(cpu_seconds "${compiler_flags[@]}" -c "$file" -o "$tmp/full.o")
  front=$(cpu_seconds "${compiler_flags[@]}" -fsyntax-only "$file")
  echo "$file"
  printf "  whole compile   %7.2f s CPU\n" "$full"
  printf "  front end       %7.2f s  (parse, templates)\n" "$front"
  printf "  code generation %7.2f s  (optimisation, debug info)\n" "$(awk -v a="$full" -v b="$front" 'BEGIN { printf "%.2f", a - b }')"
  printf "  preprocessed    %7d lines, %d headers\n" \
    "$("${compiler_flags[@]}" -E "$file" 2>/dev/null | wc -l)" \
    "$("${compiler_flags[@]}" -H -fsyntax-only "$file" 2>&1 >/dev/null | grep -c '^\.' || true)"

  # The headers down to `depth`, each after the ones it includes (post-order), with the number of
  # headers its inclusion brings in.
  "${compiler_flags[@]}" -H -fsyntax-only "$file" 2>&1 >/dev/null | awk -v maxDepth="$depth" '
    function close_to(d) { while (sp > 0 && stackDepth[sp] >= d) { print stackDepth[sp] "\t" count[sp] "\t" stackPath[sp]; sp-- } }
    /^\.+ / { d = index($0, " ") - 1; path = substr($0, d + 2)
              close_to(d)
              for (i = 1; i <= sp; i++) count[i]++
              if (d <= maxDepth) { sp++; stackDepth[sp] = d; stackPath[sp] = path; count[sp] = 1 } }
    END { close_to(1) }' > "$tmp/direct"

  printf "\n  %8s %8s %8s  %s\n" "alone s" "added s" "headers" "include (indented by depth)"
  local prefix="" alone added before=0 after header nheaders level
  while IFS=$'\t' read -r level nheaders header; do
    printf '#include "%s"\n' "$header" > "$tmp/alone.cpp"
    alone=$(cpu_seconds "${compiler_flags[@]}" -fsyntax-only "$tmp/alone.cpp")
    prefix+=$(printf '#include "%s"' "$header")$'\n'
    printf '%s' "$prefix" > "$tmp/prefix.cpp"
    after=$(cpu_seconds "${compiler_flags[@]}" -fsyntax-only "$tmp/prefix.cpp")
    added=$(awk -v a="$after" -v b="$before" 'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.2f", d }')
    before=$after
    printf "  %8.2f %8.2f %8d  %*s%s\n" "$alone" "$added" "$nheaders" $((2 * (level - 1))) "" "$header"
  done < "$tmp/direct"
  printf "  all includes: %.2f s of the %.2f s front end\n" "$before" "$front"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
case ${1:-} in
  headers) shift; headers "$@" ;;
  ""|-h|--help) usage ;;
  *) summary "$@" ;;
esac
