#!/bin/sh
# Runs a command on a fresh virtual display (1280x720, 24-bit, or NYRO_TEST_SCREEN such as
# 1600x1200x24; see xvfb.sh) with the openbox window manager.
# usage: with_openbox.sh command [arguments...]
set -u
if [ "${1:-}" != "--inside" ]; then
  exec "$(dirname "$0")/xvfb.sh" --screen "${NYRO_TEST_SCREEN:-1280x720x24}" "$0" --inside "$@"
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
  kill $wm 2>/dev/null
  rm -rf "$home"
  exit 1
fi
# Programs under test leave out GTK's accessibility bridge: registering with the session's
# accessibility bus can stall for its whole 25 s time-out on a busy machine, and ThreadSanitizer
# stops the program on the lock order inside libdbus that such a stall takes.
export NO_AT_BRIDGE=1
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
[ $status -ne 0 ] && cat "$home/openbox.log" >&2
rm -rf "$home"
exit $status
