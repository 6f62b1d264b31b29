#!/usr/bin/env bash
# Runs the reload benchmark inside a private session: the real program under
# Xvfb (keys by xdotool), D-Bus and a keyring of its own, a throw-away profile.
#   bench/run reload [--n N] [--runs R]
set -euo pipefail
program="$1"
shift
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$root/scripts/with-test-session" "$program" "$@"
