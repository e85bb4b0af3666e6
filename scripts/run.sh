#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# The app's own tree, at the app's optimisation (the tests' tree, build/, is built at -Og).
"$root/scripts/build.sh" "$root/build-app" -DVARNU_BUILD_TESTS=OFF -DVARNU_BUILD_BENCH=OFF -- varnu
exec "$root/build-app/App/varnu" "$@"
