#!/usr/bin/env bash
# Runs the live page benchmark inside a private session: Xvfb (software
# raster, the window at 1280 x 720), a throw-away HOME and keyring.
set -euo pipefail
program="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QT_QPA_PLATFORM=xcb
exec "$here/../scripts/with-test-session" "$program" "$@"
