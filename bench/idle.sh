#!/usr/bin/env bash
# Both programs of the idle benchmark need an X server: it runs inside a
# private test session (Xvfb, D-Bus, keyring), so the figures never depend on
# the desktop it is started from.
set -euo pipefail
program="$1"
shift
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$root/scripts/with-test-session" "$program" "$@"
