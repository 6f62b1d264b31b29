#!/usr/bin/env bash
# Times our M3U reader, then the npm playlist parser on the same file, and
# prints both with the speedup (anchor / ours).
set -euo pipefail
program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/npm-anchor" iptv-playlist-parser@0.15.0
output="$("$program")"
printf '%s\n' "$output" >&2
ours="$(tail -n 1 <<<"$output")"
anchor_ms="$(cd "$here" && node --max-old-space-size=8192 - "$here/../build-bench/bench/out/m3u_100k.m3u" <<'JS'
const fs = require('fs');
const parser = require('iptv-playlist-parser');
const runs = [];
for (let i = 0; i < 5; ++i) {
  const bytes = fs.readFileSync(process.argv[2]);
  const t0 = process.hrtime.bigint();
  const result = parser.parse(bytes.toString('utf8'));
  runs.push(Number(process.hrtime.bigint() - t0) / 1e6);
  if (result.items.length < 100000) { console.error('anchor read too few entries'); process.exit(1); }
}
runs.sort((a, b) => a - b);
console.log(runs[2].toFixed(1));
JS
)"
parse_ms="$(sed -n 's/.* parse_ms=\([0-9.]*\).*/\1/p' <<<"$ours")"
speedup="$(awk -v a="$anchor_ms" -v b="$parse_ms" 'BEGIN { printf "%.1f", a / b }')"
echo "$ours anchor_ms=$anchor_ms speedup=$speedup"
