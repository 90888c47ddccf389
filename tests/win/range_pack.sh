#!/usr/bin/env bash
# The pack that the range fetch tests ask nginx for, on the Linux side:
#   range_pack.sh start BUILD_DIR PORT
#     writes BUILD_DIR/range-pack/root/upload/ZOLMAR/pack.bin (random bytes,
#     6 MiB and an odd 13, so that ranges fall across every read and part
#     boundary) and serves that root with nginx on 127.0.0.1:PORT; its log
#     is BUILD_DIR/range-pack/nginx/access.log
#   range_pack.sh stop BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
serve="$here/../../scripts/serve-repository"
dir="$2/range-pack"

case "$1" in
  stop)
    "$serve" stop "$dir/nginx"
    exit 0 ;;
  start) ;;
  *)
    echo "usage: range_pack.sh start BUILD_DIR PORT | stop BUILD_DIR" >&2
    exit 2 ;;
esac

port="$3"
"$serve" stop "$dir/nginx"
rm -rf "$dir"
mkdir -p "$dir/root/upload/ZOLMAR"
head -c $((6 * 1024 * 1024 + 13)) /dev/urandom >"$dir/root/upload/ZOLMAR/pack.bin"
exec "$serve" start "$dir/root" "$port" "$dir/nginx"
