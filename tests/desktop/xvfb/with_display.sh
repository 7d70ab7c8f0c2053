#!/bin/sh
# Runs a command under its own X server (Xvfb) with the openbox window
# manager and a private session bus; waits until the window manager is up.
set -e
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  i=0
  while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "the window manager did not start" >&2; kill $wm; exit 1; fi
    sleep 0.05
  done
  "$@"
  rc=$?
  kill $wm 2>/dev/null || true
  exit $rc
' with_display "$@"
