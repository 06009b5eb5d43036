#!/bin/sh
# Runs a command on a fresh virtual display (1280x720, 24-bit, or NYRO_TEST_SCREEN such as
# 1600x1200x24) with the openbox window manager.
# usage: with_openbox.sh command [arguments...]
set -u
if [ "${1:-}" != "--inside" ]; then
  # Runs started at the same moment may pick the same free display number. The one that lost
  # finds no display it may use, leaves a mark and ends without running the command, and is
  # tried again.
  lost=$(mktemp -d)
  tries=0
  while :; do
    NYRO_DISPLAY_LOST=$lost/mark \
      xvfb-run -a -s "-screen 0 ${NYRO_TEST_SCREEN:-1280x720x24} -nolisten tcp -noreset" \
      "$0" --inside "$@"
    status=$?
    tries=$((tries + 1))
    if [ ! -e "$lost/mark" ] || [ $tries -ge 5 ]; then
      rm -rf "$lost"
      exit $status
    fi
    rm -f "$lost/mark"
    sleep 1
  done
fi
shift
home=$(mktemp -d)
# openbox runs its start-up command once it has taken the screen and handles new windows.
HOME=$home openbox --sm-disable --startup "touch $home/ready" >"$home/openbox.log" 2>&1 &
wm=$!
# Wait for it (a busy machine may take long), unless it ended.
i=0
while [ $i -lt 1200 ] && [ ! -e "$home/ready" ] && kill -0 $wm 2>/dev/null; do
  sleep 0.05
  i=$((i + 1))
done
if [ ! -e "$home/ready" ]; then
  echo "the window manager did not start" >&2
  cat "$home/openbox.log" >&2
  # It ended by itself: it could not use the display.
  if ! kill -0 $wm 2>/dev/null && [ -n "${NYRO_DISPLAY_LOST:-}" ]; then
    touch "$NYRO_DISPLAY_LOST"
  fi
  kill $wm 2>/dev/null
  rm -rf "$home"
  exit 1
fi
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
[ $status -ne 0 ] && cat "$home/openbox.log" >&2
rm -rf "$home"
exit $status
