#!/usr/bin/env bash
# Checks the include graph against the layers, from the sources alone (no build needed):
#  - Platform includes nothing of HalvexEngine, VarnuIOS, App or Dovi;
#  - HalvexEngine includes nothing of VarnuIOS or App;
#  - Dovi includes nothing of HalvexEngine, VarnuIOS or App; VarnuIOS nothing of App;
#  - a detail/ or private/ directory is included only by files of the directory that holds it
#    (Platform/Network/private/ by Platform/Network/..., never by another area or by tests);
#  - an area split into rooms has them in order, and a room includes nothing of a room above it
#    (HalvexEngine: log <- model <- ffmpeg <- ... <- facade <- "." (HalvexEngine.h and the other top
#    files); HalvexEngine/remux: repair <- produce <- serve <- session). A room is a folder right below its
#    area; "." in an order stands for the files right in the area's folder (with its detail/ and
#    private/ directories). Areas nest: VarnuIOS/model is a room of VarnuIOS and an area of its own,
#    and an include is checked in every area that holds both files. Every folder of an ordered area
#    is in its order, the rooms still to come included, so a new room takes its place with its first
#    file;
#  - the app (VarnuIOS, and App but for the engine's own tools App/Halvex*) includes of the engine
#    only its public interface: HalvexEngine.h, HalvexPageRelay.h, model/ and the log.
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
# The room of `path` in `area`: "" when the path is not in the area, "." for a file right in the
# folder of the area or in its detail/ or private/ directory, else the folder right below the area.
function roomIn(path, area,    rest) {
    if (index(path, area "/") != 1) return ""
    rest = substr(path, length(area) + 2)
    if (rest !~ /\//) return "."
    sub(/\/.*/, "", rest)
    return (rest == "detail" || rest == "private") ? "." : rest
}
# Whether `path` is of the public interface of `area`: a file publicOf names, or a file in a folder
# it names (ending in "/").
function isPublic(area, path,    n, entries, i) {
    n = split(publicOf[area], entries, " ")
    for (i = 1; i <= n; i++) {
        if (entries[i] ~ /\/$/ ? index(path, entries[i]) == 1 : path == entries[i]) return 1
    }
    return 0
}
# Reports, once, a folder of an ordered area that its order leaves out.
function checkListed(room, area) {
    if (room == "." || ((area, room) in roomRank) || ((area, room) in unlisted)) return
    unlisted[area, room] = 1
    printf "%s:%s: room %s of %s is not in the room order\n", file, line, room, area
    failures++
}
BEGIN {
    split("Platform HalvexEngine VarnuIOS App Dovi tests bench", tops, " ")
    for (i in tops) project[tops[i]] = 1
    forbidden["Platform"] = " HalvexEngine VarnuIOS App Dovi "
    forbidden["HalvexEngine"] = " VarnuIOS App "
    forbidden["Dovi"] = " HalvexEngine VarnuIOS App "
    forbidden["VarnuIOS"] = " App "
    # Areas split into rooms, lowest first.
    # The engine: the log at the ground, the helpers of the facade (facade/) and its top files (".") at the
    # top.
    roomOrder["HalvexEngine"] = "log model ffmpeg recording io ingest disc decode subtitles audio remux native " \
                                "software diagnostics facade ."
    roomOrder["HalvexEngine/remux"] = "repair produce serve session"
    # The app: the ground (the theme, the keychain stores, the settings, the records), the portal
    # client, the data rooms, the session, then the player, the screen rooms and the shell at the
    # top.
    roomOrder["VarnuIOS"] = "look keychain settings model portal avatars catalog emby chat downloaders site " \
                            "notifications session multiemby player games lottery secretary downloadscreens resources chatroom miniapp " \
                            "watch account shell"
    roomOrder["VarnuIOS/model"] = "catalog portal chat emby"
    roomOrder["VarnuIOS/settings"] = ". appearance navigation update"
    roomOrder["VarnuIOS/catalog"] = "emby ."
    roomOrder["VarnuIOS/emby"] = ". library"
    roomOrder["VarnuIOS/chat"] = "media game"
    roomOrder["VarnuIOS/session"] = "lottery ."
    roomOrder["VarnuIOS/player"] = ". screen"
    roomOrder["VarnuIOS/games"] = "model views sheet texas scratch dice drops wheel horse ."
    roomOrder["VarnuIOS/watch"] = "views screens multiemby"
    roomOrder["VarnuIOS/account"] = ". tvlogin wallet profile"
    roomOrder["VarnuIOS/shell"] = "placeholders views app"
    # What the app may include of the engine: files, or folders (ending in "/").
    publicOf["HalvexEngine"] = "HalvexEngine/HalvexEngine.h HalvexEngine/HalvexPageRelay.h HalvexEngine/model/ " \
                               "HalvexEngine/log/EngineLog.h"
    for (area in roomOrder) {
        n = split(roomOrder[area], names, " ")
        for (i = 1; i <= n; i++) roomRank[area, names[i]] = i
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
    for (area in roomOrder) {
        fromRoom = roomIn(file, area); toRoom = roomIn(path, area)
        if (fromRoom != "") checkListed(fromRoom, area)
        if (fromRoom == "" || toRoom == "" || !((area, fromRoom) in roomRank) || !((area, toRoom) in roomRank)) continue
        if (roomRank[area, toRoom] > roomRank[area, fromRoom]) {
            printf "%s:%s: room %s of %s includes %s above it: %s\n", file, line, fromRoom, area, toRoom, spec
            failures++
        }
    }
    if ((from == "VarnuIOS" || (from == "App" && file !~ /^App\/Halvex[^\/]*$/)) && (to in publicOf) && !isPublic(to, path)) {
        printf "%s:%s: %s includes %s beyond its public interface: %s\n", file, line, from, to, spec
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
