#!/usr/bin/env bash
# Times our guide lookup, then the npm XMLTV parser on the same file, and
# prints both with the speedup (anchor / ours).
set -euo pipefail
program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/npm-anchor" @iptv/xmltv@1.0.1
file="$here/out/guide-anchor.xml"
mkdir -p "$here/out"
output="$(VK_BENCH_GUIDE_FILE="$file" "$program")"
printf '%s\n' "$output" >&2
ours="$(tail -n 1 <<<"$output")"
anchor_ms="$(cd "$here" && node --max-old-space-size=12288 - "$file" <<'JS'
const fs = require('fs');
const { parseXmltv } = require('@iptv/xmltv');
const file = process.argv[2];
const target = 'canal-0990.example';
// Day eight, 12:10 UTC, as in the C++ run.
const now = Date.UTC(2024, 2, 11, 12, 10);
const runs = [];
for (let i = 0; i < 3; ++i) {
  const bytes = fs.readFileSync(file);
  const t0 = process.hrtime.bigint();
  const guide = parseXmltv(bytes.toString('utf8'));
  const hit = guide.programmes.find(p => p.channel === target &&
      new Date(p.start).getTime() <= now && now < new Date(p.stop).getTime());
  runs.push(Number(process.hrtime.bigint() - t0) / 1e6);
  if (!hit) { console.error('anchor found no programme'); process.exit(1); }
}
runs.sort((a, b) => a - b);
console.log(runs[1].toFixed(1));
JS
)"
rm -f "$file"
lookup_ms="$(sed -n 's/.* lookup_ms=\([0-9.]*\).*/\1/p' <<<"$ours")"
speedup="$(awk -v a="$anchor_ms" -v b="$lookup_ms" 'BEGIN { printf "%.1f", a / b }')"
echo "$ours anchor_ms=$anchor_ms speedup=$speedup"
