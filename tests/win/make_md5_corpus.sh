#!/usr/bin/env bash
# Writes files of awkward sizes and their digests by Debian's md5sum, an MD5
# independent of ours, into DIR/manifest.txt ("<md5>  <name>" lines).
set -euo pipefail
dir="$1"
rm -rf "$dir"
mkdir -p "$dir"
for size in 0 1 55 56 63 64 65 127 128 4096 1000003 3145735; do
  head -c "$size" /dev/urandom >"$dir/size-$size.bin"
done
(cd "$dir" && md5sum -- *.bin >manifest.txt)
