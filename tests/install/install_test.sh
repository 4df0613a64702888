#!/usr/bin/env bash
# Installs the built Debian packages on this machine, starts the installed
# service on loopback ports with a temporary folder, logs in with the
# installed kirune-cli (which keeps its files in the user's data folder),
# validates the desktop entry, and removes the packages again (purge).
# Needs root; exits 77 (skipped) otherwise, except under CI.
#   install_test.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
# shellcheck source=../../scripts/lib/ci.sh
source "$(dirname "$0")/../../scripts/lib/ci.sh"
[ "$(id -u)" -eq 0 ] || kirune_skip_test "install_test: root, to install packages"
for p in dpkg cpack desktop-file-validate; do
  command -v "$p" >/dev/null || { echo "install_test: $p missing"; exit 1; }
done

tmp=$(mktemp -d /tmp/kirune-install.XXXXXX)
svc_pid=""
finish() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null || true
  dpkg -P kirune kirune-service >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap finish EXIT

# Packages built into a folder of this test, so a parallel scripts/package
# is not disturbed.
(cd "$BUILD" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
client=$(ls "$tmp"/pkg/kirune_*.deb) service=$(ls "$tmp"/pkg/kirune-service_*.deb)
dpkg -i "$client" "$service" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
echo "install_test: installed $(basename "$client") $(basename "$service")"

for f in /usr/bin/kirune /usr/bin/kirune-cli /usr/bin/kirune-service /usr/share/kirune/QZOption.ini \
         /usr/lib/systemd/system/kirune-service.service /usr/share/icons/hicolor/scalable/apps/kirune.svg; do
  [ -e "$f" ] || { echo "install_test: $f not installed"; exit 1; }
done
getent passwd kirune-service >/dev/null || { echo "install_test: no kirune-service system user"; exit 1; }
[ "$(stat -c %U /var/lib/kirune-service)" = kirune-service ] || { echo "install_test: /var/lib/kirune-service not owned by the service user"; exit 1; }
desktop-file-validate /usr/share/applications/kirune.desktop
grep -q '^Name=Zentavo Kirune$' /usr/share/applications/kirune.desktop

# The installed service, as its own user, in a temporary folder.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$tmp/svc" && chown kirune-service: "$tmp/svc" && chmod 755 "$tmp"
runuser -u kirune-service -- /usr/bin/kirune-service --home "$tmp/svc" --seed demo --port "$port" \
  --web-port 0 --page-port 0 --listen 127.0.0.1 >"$tmp/service.log" 2>&1 &
svc_pid=$!
for _ in $(seq 1 100); do
  grep -q "chat on" "$tmp/service.log" 2>/dev/null && break
  kill -0 "$svc_pid" 2>/dev/null || { cat "$tmp/service.log"; exit 1; }
  sleep 0.2
done
grep -q "chat on" "$tmp/service.log" || { echo "install_test: the service did not start"; cat "$tmp/service.log"; exit 1; }

# The installed headless client keeps its files in the user's data folder.
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/xdg"
mkdir -p "$HOME"
set +e
/usr/bin/kirune-cli --host 127.0.0.1 --port "$port" --user c001 --password demo --seconds 3 >"$tmp/cli.log" 2>&1
rc=$?
set -e
cat "$tmp/cli.log"
[ $rc -eq 0 ] || { echo "install_test: kirune-cli exited $rc"; exit 1; }
grep '"event":"OnLogin"' "$tmp/cli.log" | grep -q '"errorid":0' || { echo "install_test: no successful login"; exit 1; }
[ -f "$XDG_DATA_HOME/kirune/QZOption.ini" ] || { echo "install_test: settings not copied to the user's data folder"; exit 1; }

kill "$svc_pid"; wait "$svc_pid" 2>/dev/null || true; svc_pid=""
dpkg -P kirune kirune-service >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; exit 1; }
for f in /usr/bin/kirune /usr/bin/kirune-service /usr/share/kirune; do
  [ ! -e "$f" ] || { echo "install_test: $f left after removal"; exit 1; }
done
! getent passwd kirune-service >/dev/null || { echo "install_test: service user left after purge"; exit 1; }
echo "install_test: installed, logged in, removed"
