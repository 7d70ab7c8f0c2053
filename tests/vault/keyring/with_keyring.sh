#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (secrets component, empty password) and throw-away HOME and XDG folders. The
# daemon runs in the foreground of the session so that it is stopped with it.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/home "$scratch"/data "$scratch"/config "$scratch"/cache "$scratch"/runtime
chmod 700 "$scratch"/runtime
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
session='
  # An empty line is the empty password of the new login keyring.
  echo "" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
  gdbus wait --session --timeout 30 org.freedesktop.secrets
  "$@"
'
dbus-run-session -- bash -c "$session" keyring-session "$@"
