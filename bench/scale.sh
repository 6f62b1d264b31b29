#!/usr/bin/env bash
# Runs the scale benchmark inside a private session: Xvfb for the live page,
# D-Bus and a keyring for the restore and the loads; each phase takes a
# throw-away profile of its own.
#   bench/run scale [--n N]
set -euo pipefail
program="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../scripts/with-test-session" "$program" "$@"
