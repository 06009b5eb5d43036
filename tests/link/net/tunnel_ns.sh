#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own: only loopback is up, and the fake
# cloudflared's quick-tunnel name resolves to 127.0.0.1 through a private /etc/hosts. Loopback
# also carries the public resolver's address (1.1.1.1), so a real host's DNS wait reaches a
# responder that the test runs there; nothing leaves the namespace.
set -euo pipefail
exec unshare --net --mount -- bash -c '
  set -euo pipefail
  ip link set lo up
  ip addr add 1.1.1.1/32 dev lo
  hosts=$(mktemp)
  { cat /etc/hosts; echo "127.0.0.1 nyro-test-tunnel.trycloudflare.com"; } > "$hosts"
  mount --bind "$hosts" /etc/hosts
  rm -f "$hosts"  # the mount keeps the file for as long as it is needed
  exec "$@"' tunnel_ns "$@"
