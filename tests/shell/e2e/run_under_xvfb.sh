#!/bin/sh
# Runs a command under its own X server (Xvfb) with a window manager and a
# private session bus, so that the window tests need no display of their own.
set -e
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  "$@"
  rc=$?
  kill $wm 2>/dev/null || true
  exit $rc
' run_under_xvfb "$@"
