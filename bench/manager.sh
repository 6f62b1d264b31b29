#!/usr/bin/env bash
# Runs the manager benchmark inside a private session: a throw-away HOME (the
# store) and a keyring of its own, the one the records go through.
set -euo pipefail
program="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../scripts/with-test-session" "$program" "$@"
