#!/usr/bin/env bash
# Runs the settings benchmark inside a private session: a throw-away HOME (store
# and cache file) and a keyring of its own.
set -euo pipefail
program="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../scripts/with-test-session" "$program" "$@"
