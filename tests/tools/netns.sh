#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only the loopback interface up,
# so tests can bind the product's fixed ports and reach nothing beyond 127.0.0.0/8.
set -euo pipefail
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
