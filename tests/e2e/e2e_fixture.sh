#!/usr/bin/env bash
# The end-to-end tests' world on the Linux side:
#   e2e_fixture.sh start BUILD_DIR PORT SEVEN_ZIP_DLL LIST_KEY
#     makes two versions of a product (the real Zolmar.exe, zolmar32.dll and
#     zolmar64.dll, both components built by every Windows preset,
#     the loopback build of VarneloSetup.exe, a large file so a run takes a
#     moment) and one whose relative paths are 57, 120 and 180 UTF-8 bytes
#     long, publishes them into repositories with the independent writer,
#     and serves the live one with nginx on 127.0.0.1:PORT (rate-limited, so a
#     screenshot can catch a run in progress).
#   e2e_fixture.sh stop BUILD_DIR
set -euo pipefail
mode="$1"
build="$2"
dir="$build/e2e"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
publish=(/usr/bin/python3 "$here/../worker/repo_fixture.py" publish)

serve=("$here/../../scripts/serve-repository")

if [ "$mode" = stop ]; then
  "${serve[@]}" stop "$dir/nginx"
  exit 0
fi

port="$3"
seven_zip_dll="$4"
list_key="$5"
"${serve[@]}" stop "$dir/nginx"
rm -rf "$dir/product-v1" "$dir/product-v2" "$dir/product-long" "$dir/repo" "$dir/repo-v1" \
  "$dir/repo-v2" "$dir/repo-long" "$dir/repo-keyed-expired" "$dir/repo-keyed-fresh" \
  "$dir/staged" "$dir/nginx"
mkdir -p "$dir/product-v1/数据" "$dir/staged" "$dir/screenshots"

v1="$dir/product-v1"
for file in Zolmar.exe zolmar32.dll zolmar64.dll; do
  [ -f "$build/product/$file" ] || { echo "e2e_fixture: $build/product/$file was not built" >&2; exit 1; }
  cp "$build/product/$file" "$v1/"
done
cp "$build/installer/e2e/VarneloSetup.exe" "$v1/"
head -c 3145728 /dev/urandom >"$v1/数据/资源包.bin"
printf 'Zolmar 说明 v1\r\n' >"$v1/说明.txt"
cp -r "$v1" "$dir/product-v2"
printf 'Zolmar 说明 v2, changed\r\n' >"$dir/product-v2/说明.txt"

# Paths of 57, 120 and 180 UTF-8 bytes (19, 38 + 6 and 60 characters of
# three bytes): remote names of 76, 160 and 240 characters in one line.
long="$dir/product-long"
c19="长长长长长长长长长长长长长长长长长长长"
mkdir -p "$long/$c19$c19"
printf 'long 57\r\n' >"$long/$c19"
printf 'long 120\r\n' >"$long/$c19$c19/a.txt"
printf 'long 180\r\n' >"$long/$c19$c19$c19长长长"
lengths="$(cd "$long" && find . -type f | sed 's|^\./||' | while read -r f; do
  printf '%s' "$f" | wc -c; done | sort -n | tr '\n' ' ')"
[ "$lengths" = "57 120 180 " ] || { echo "e2e_fixture: long paths of $lengths bytes" >&2; exit 1; }

"${publish[@]}" "$v1" "$dir/repo-v1" "$seven_zip_dll"
"${publish[@]}" "$dir/product-v2" "$dir/repo-v2" "$seven_zip_dll"
"${publish[@]}" "$long" "$dir/repo-long" "$seven_zip_dll"
cp -r "$dir/repo-v1" "$dir/repo"
for keyed in expired fresh; do
  cp -r "$dir/repo-v1" "$dir/repo-keyed-$keyed"
done
sign=(/usr/bin/python3 "$here/../worker/repo_fixture.py" sign)
"${sign[@]}" "$dir/repo-keyed-expired" "$list_key" 1 -86400
"${sign[@]}" "$dir/repo-keyed-fresh" "$list_key" 2 604800
# The archive of 说明.txt from version 2 stands in for a damaged one in v1's list.
name="$(/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import repo_fixture as r; print(r.remote_name("说明.txt"))' "$here/../worker")"
cp "$dir/repo-v2/upload/ZOLMAR/$name" "$dir/staged/damaged-archive"

exec "${serve[@]}" start "$dir/repo" "$port" "$dir/nginx" 1m
