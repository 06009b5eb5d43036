#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own: only loopback is up, and the fake
# cloudflared's quick-tunnel name resolves to 127.0.0.1 through a private /etc/hosts.
set -euo pipefail
exec unshare --net --mount -- bash -c '
  set -euo pipefail
  ip link set lo up
  hosts=$(mktemp)
  { cat /etc/hosts; echo "127.0.0.1 nyro-test-tunnel.trycloudflare.com"; } > "$hosts"
  mount --bind "$hosts" /etc/hosts
  exec "$@"' tunnel_ns "$@"
