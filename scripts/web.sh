#!/usr/bin/env bash
# Installs the npm packages of the app window's front-end (Platform/UI/web) exactly as its
# package-lock.json pins them, when they are missing or older than the lock file. Run by deps.sh
# and by the build before it bundles the front-end into the app; nothing is fetched at run time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/Platform/UI/web"
installed="$web/node_modules/.package-lock.json"   # written by npm ci

current() { [[ -f "$installed" && "$installed" -nt "$web/package-lock.json" && "$installed" -nt "$web/package.json" ]]; }
current && exit 0
if ! command -v npm >/dev/null; then
  echo "web: npm is missing; scripts/deps.sh installs Node.js and npm" >&2
  exit 1
fi
# Two builds of one tree may get here at once: one installs, the other waits for it.
exec 9>"$web/.npm-install.lock"
flock 9
current && exit 0
(cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
touch "$installed"
