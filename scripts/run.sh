#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
#   scripts/run.sh [ARGS...]         the app, pointed at the community named by VARNU_PORTAL_BASE_URL
#   scripts/run.sh --demo [ARGS...]  the app against the project's own fake portal and fake Emby
#                                    server on 127.0.0.1 (a few ffmpeg-made films, a series, posters),
#                                    with its files in build-demo/demo-home; prints how to sign in
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=0
if [[ ${1:-} == --demo ]]; then
  demo=1
  shift
fi
"$root/scripts/deps.sh"
if ((demo == 0)); then
  # The app's own tree, at the app's optimisation (the tests' tree, build/, is built at -Og).
  "$root/scripts/build.sh" "$root/build-app" -DVARNU_BUILD_TESTS=OFF -DVARNU_BUILD_BENCH=OFF -- varnu
  exec "$root/build-app/App/varnu" "$@"
fi

# The demo's tree holds the app and the fake servers (test support, so the tests' libraries are
# configured there; only these two programs are built).
tree="$root/build-demo"
"$root/scripts/build.sh" "$tree" -DVARNU_BUILD_TESTS=ON -DVARNU_BUILD_BENCH=OFF -- varnu varnu-demo-servers
home="$tree/demo-home"
mkdir -p "$home"
chmod 700 "$home"
# The demo's qBittorrent and Transmission keep their folders (and their tasks) under the demo's home.
export VARNU_DEMO_HOME="$home"
info="$home/servers.env"
# The Emby server listens where it did last time when it can: the app keeps the address it signed in at.
emby_port=$(sed -n 's|^VARNU_DEMO_EMBY_URL=http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$info" 2>/dev/null || true)
home_emby_port=$(sed -n 's|^VARNU_DEMO_HOME_EMBY_URL=https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$info" 2>/dev/null || true)
home_route_port=$(sed -n 's|^VARNU_DEMO_HOME_EMBY_ROUTE=https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$info" 2>/dev/null || true)
rm -f "$info"
(umask 077 && : >"$info")
VARNU_DEMO_EMBY_PORT="$emby_port" VARNU_DEMO_HOME_EMBY_PORT="$home_emby_port" \
  VARNU_DEMO_HOME_EMBY_ROUTE_PORT="$home_route_port" "$tree/tests/support/demo/varnu-demo-servers" >"$info" &
servers=$!
trap 'kill "$servers" 2>/dev/null || true; wait "$servers" 2>/dev/null || true' EXIT
# The servers make their films once (ffmpeg, a few seconds), then say where they listen.
until grep -qx 'VARNU_DEMO_READY=1' "$info"; do
  if ! kill -0 "$servers" 2>/dev/null; then
    echo "run.sh: the demo servers stopped before they were ready" >&2
    exit 1
  fi
  sleep 0.2
done
value() { sed -n "s/^$1=//p" "$info"; }
portal=$(value VARNU_PORTAL_BASE_URL)
cat <<INFO
Varnu demo: a fake community on 127.0.0.1 (nothing leaves this machine)
  community sign-in   UID $(value VARNU_DEMO_UID), code $(value VARNU_DEMO_CODE)
  Emby (影视 tab)      server $(value VARNU_DEMO_EMBY_URL), user $(value VARNU_DEMO_EMBY_USER), password $(value VARNU_DEMO_EMBY_PASSWORD)
  portal              $portal
  site (资源 tab)      $(value VARNU_DEMO_SITE_URL), cookie to import: $(value VARNU_DEMO_SITE_COOKIE)
  Telegram sign-in    confirm it at $(value VARNU_DEMO_TELEGRAM_BOT) (the demo's stand-in for the bot)
  own Emby (外服)      server $(value VARNU_DEMO_HOME_EMBY_URL), user $(value VARNU_DEMO_HOME_EMBY_USER), password $(value VARNU_DEMO_HOME_EMBY_PASSWORD),
                      second route $(value VARNU_DEMO_HOME_EMBY_ROUTE)
INFO
# The portal's, the site's and the own Emby server's certificates are the demo's own: the app
# trusts them beside the system's roots.
roots="$home/trusted-roots.pem"
system_roots=$(openssl version -d 2>/dev/null | sed -n 's/^OPENSSLDIR: "\(.*\)"$/\1/p')/cert.pem
demo_roots=("$(value VARNU_DEMO_PORTAL_ROOT)" "$(value VARNU_DEMO_SITE_ROOT)" "$(value VARNU_DEMO_HOME_EMBY_ROOT)"
  "$(value VARNU_DEMO_RELEASE_ROOT)")
(umask 077 && cat "$system_roots" "${demo_roots[@]}" >"$roots" 2>/dev/null || cat "${demo_roots[@]}" >"$roots")
# The download clients (each also among the portal's cloud copies of the member's downloaders).
for client in QB:qBittorrent TR:Transmission; do
  if [[ -n $(value "VARNU_DEMO_${client%%:*}_URL") ]]; then
    printf '  %-20s%s, user %s, password %s\n' "${client#*:}" "$(value "VARNU_DEMO_${client%%:*}_URL")" \
      "$(value "VARNU_DEMO_${client%%:*}_USER")" "$(value "VARNU_DEMO_${client%%:*}_PASSWORD")"
  fi
done
# The app's release host is the demo's, reached through the demo's proxy for https (which reaches
# nothing else); the demo's own servers on loopback are reached directly.
VARNU_HOME="$home" VARNU_PORTAL_BASE_URL="$portal" VARNU_EMBY_PARTNER_DOMAINS="127.0.0.1,localhost" \
  VARNU_SITE_BASE_URL="$(value VARNU_DEMO_SITE_URL)" SSL_CERT_FILE="$roots" \
  VARNU_RELEASE_HOST="$(value VARNU_DEMO_RELEASE_HOST)" https_proxy="$(value VARNU_DEMO_RELEASE_PROXY)" \
  no_proxy="127.0.0.1,localhost,::1" \
  "$tree/App/varnu" "$@" &
app=$!
# Stopped by a signal (a terminal's Ctrl-C reaches the whole group, a TERM or HUP only this
# script), the script stops the app and the servers with it.
trap 'kill "$app" "$servers" 2>/dev/null || true; wait "$app" "$servers" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
wait "$app"
