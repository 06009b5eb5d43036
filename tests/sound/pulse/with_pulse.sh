#!/usr/bin/env bash
# Runs a command beside a PulseAudio server of its own: a temporary runtime folder, two null
# sinks ("Nyro Test Output", float samples at 48 kHz, whose monitor is the default input, and
# "Second Nyro Test Output"), no other devices. The server is stopped when the command ends.
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/nyro-pulse.XXXXXX")
export HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir/pulse"
export PULSE_SERVER="unix:$dir/pulse/native"
unset PULSE_SINK PULSE_SOURCE

pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
  --disallow-module-loading=no --log-target=file:"$dir/server.log" ${NYRO_PULSE_VERBOSE:+-vvvv} \
  --load="module-native-protocol-unix" \
  --load="module-null-sink sink_name=nyro_test format=float32le rate=48000 channels=2 sink_properties=\"device.description='Nyro Test Output'\"" \
  --load="module-null-sink sink_name=nyro_second sink_properties=\"device.description='Second Nyro Test Output'\"" &
server=$!
export NYRO_TEST_PULSE_PID=$server
stop_server() {
  kill "$server" 2>/dev/null || true
  kill -CONT "$server" 2>/dev/null || true  # a stopped server would never see the first signal
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop_server EXIT

for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the sound server did not start:" >&2
    cat "$dir/server.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done
pactl set-default-sink nyro_test
pactl set-default-source nyro_test.monitor
"$@"
