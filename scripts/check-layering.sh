#!/usr/bin/env bash
# Checks the include graph against the layers, from the sources alone (no build needed):
#  - Platform includes nothing of HalvexEngine, VarnuIOS, App or Dovi;
#  - HalvexEngine includes nothing of VarnuIOS or App;
#  - Dovi includes nothing of HalvexEngine, VarnuIOS or App; VarnuIOS nothing of App;
#  - a detail/ or private/ directory is included only by files of the directory that holds it
#    (Platform/Network/private/ by Platform/Network/..., never by another area or by tests);
#  - an area split into rooms has them in order, and a room includes nothing of a room above it
#    (HalvexEngine/remux: repair <- produce <- serve <- session).
# Usage: scripts/check-layering.sh [ROOT]   ROOT: a source tree (default: this repository).
# Prints one line per violation ("file:line: rule: included path") and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

dirs=()
for d in Platform HalvexEngine VarnuIOS App Dovi tests bench; do
  [[ -d $d ]] && dirs+=("$d")
done
((${#dirs[@]})) || exit 0

grep -rnE --exclude-dir=node_modules --include='*.h' --include='*.hpp' --include='*.hh' --include='*.cpp' \
    --include='*.cc' --include='*.c' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' "${dirs[@]}" |
awk -F: '
function dirOf(path) { sub(/\/[^\/]*$/, "", path); return path }
function normalized(path,    parts, n, i, out, kept) {
    n = split(path, parts, "/"); kept = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (kept > 0) kept--; continue }
        out[++kept] = parts[i]
    }
    path = ""
    for (i = 1; i <= kept; i++) path = path (i > 1 ? "/" : "") out[i]
    return path
}
function topOf(path) { sub(/\/.*/, "", path); return path }
# The room ("HalvexEngine/remux/produce") holding a path, or "" outside every split area.
function roomOf(path,    area) {
    for (area in roomOrder) {
        if (index(path, area "/") != 1) continue
        path = substr(path, length(area) + 2)
        sub(/\/.*/, "", path)
        return ((area "/" path) in roomRank) ? area "/" path : ""
    }
    return ""
}
function roomAreaOf(room) { sub(/\/[^\/]*$/, "", room); return room }
function roomNameOf(room) { sub(/.*\//, "", room); return room }
BEGIN {
    split("Platform HalvexEngine VarnuIOS App Dovi tests bench", tops, " ")
    for (i in tops) project[tops[i]] = 1
    forbidden["Platform"] = " HalvexEngine VarnuIOS App Dovi "
    forbidden["HalvexEngine"] = " VarnuIOS App "
    forbidden["Dovi"] = " HalvexEngine VarnuIOS App "
    forbidden["VarnuIOS"] = " App "
    # Areas split into rooms, lowest first.
    roomOrder["HalvexEngine/remux"] = "repair produce serve session"
    for (area in roomOrder) {
        n = split(roomOrder[area], names, " ")
        for (i = 1; i <= n; i++) roomRank[area "/" names[i]] = i
    }
    failures = 0
}
{
    file = $1; line = $2
    text = substr($0, length($1) + length($2) + 3)
    if (!match(text, /#[ \t]*include[ \t]*["<][^">]+/)) next
    spec = substr(text, RSTART, RLENGTH)
    quoted = index(spec, "\"") > 0
    sub(/^#[ \t]*include[ \t]*["<]/, "", spec)
    path = spec
    if (!(topOf(path) in project)) {
        # A quoted path that is not from the root is relative to the including file.
        if (!quoted) next
        path = normalized(dirOf(file) "/" path)
        if (!(topOf(path) in project)) next
    }
    from = topOf(file); to = topOf(path)
    if ((from in forbidden) && index(forbidden[from], " " to " ") > 0) {
        printf "%s:%s: %s includes %s: %s\n", file, line, from, to, spec
        failures++
    }
    fromRoom = roomOf(file); toRoom = roomOf(path)
    if (fromRoom != "" && toRoom != "" && roomAreaOf(fromRoom) == roomAreaOf(toRoom) && roomRank[toRoom] > roomRank[fromRoom]) {
        printf "%s:%s: room %s of %s includes %s above it: %s\n", file, line, roomNameOf(fromRoom), roomAreaOf(fromRoom), roomNameOf(toRoom), spec
        failures++
    }
    if (match(path, /\/(detail|private)\//)) {
        owner = substr(path, 1, RSTART - 1)
        if (index(file, owner "/") != 1) {
            printf "%s:%s: %s of %s is private to it: %s\n", file, line, substr(path, RSTART + 1, RLENGTH - 2), owner, spec
            failures++
        }
    }
}
END { exit failures > 0 ? 1 : 0 }
'
