#!/usr/bin/env bash
# Runs a test program against a real Secret Service: a private session bus
# (dbus-run-session) with gnome-keyring-daemon on it, its keyring in a fresh
# temporary folder, unlocked with a throw-away password. Exit 77 (skipped)
# when the programs are missing, except under CI where that is a failure.
set -euo pipefail
# shellcheck source=../../scripts/lib/ci.sh
source "$(dirname "$0")/../../scripts/lib/ci.sh"
missing=""
for p in dbus-run-session gnome-keyring-daemon; do
  command -v "$p" >/dev/null || missing="$missing $p"
done
if [ -n "$missing" ]; then
  kirune_skip_test "run_with_keyring:$missing (packages dbus-bin, gnome-keyring)"
fi
if [ -z "${KIRUNE_KEYRING_INNER:-}" ]; then
  export KIRUNE_KEYRING_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
tmp=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp/home"
mkdir -p "$XDG_DATA_HOME" "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'kirune-test\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"
