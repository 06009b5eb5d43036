#!/bin/sh
# Runs a command on a fresh virtual display (1280x720, 24-bit) with the openbox window manager.
# usage: with_openbox.sh command [arguments...]
set -u
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" "$0" --inside "$@"
fi
shift
home=$(mktemp -d)
HOME=$home openbox --sm-disable >"$home/openbox.log" 2>&1 &
wm=$!
# Wait until the window manager has taken the screen.
i=0
while [ $i -lt 100 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  sleep 0.05
  i=$((i + 1))
done
# It announces itself a little before it handles new windows.
sleep 0.3
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
[ $status -ne 0 ] && cat "$home/openbox.log" >&2
rm -rf "$home"
exit $status
