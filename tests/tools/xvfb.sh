#!/bin/sh
# Runs a command on a virtual display of its own, then stops the display.
# usage: xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] command [arguments...]
# The screen is 1280x1024x24 unless given. The server picks a free display number itself and
# says which once it takes clients, so runs started at the same moment never share one (in
# network namespaces of their own two may get the same number, each reached through the abstract
# socket of its own namespace). Key auto-repeat is off: a key that a test holds down while the
# machine is busy must stay one press.
set -u
screen=1280x1024x24
if [ "${1:-}" = "--screen" ]; then
  screen=$2
  shift 2
fi
dir=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

: >"$dir/number"  # there before the loop below reads it
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -r \
  3>"$dir/number" >"$dir/log" 2>&1 </dev/null &
server=$!
# The number ends with a line feed; a loaded machine may take long to get there.
i=0
while [ $i -lt 1200 ] && [ "$(wc -l <"$dir/number")" -lt 1 ] && kill -0 "$server" 2>/dev/null; do
  sleep 0.05
  i=$((i + 1))
done
number=$(head -n 1 "$dir/number")
if [ -z "$number" ]; then
  echo "the virtual display did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
status=$?
exit $status
