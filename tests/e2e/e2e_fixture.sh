#!/usr/bin/env bash
# The end-to-end tests' world on the Linux side:
#   e2e_fixture.sh start BUILD_DIR PORT SEVEN_ZIP_DLL
#     makes two versions of a product (the real Zolmar.exe and zolmar64.dll,
#     the loopback build of VarneloSetup.exe, a large file so a run takes a
#     moment), publishes them into repositories with the independent writer,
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
"${serve[@]}" stop "$dir/nginx"
rm -rf "$dir/product-v1" "$dir/product-v2" "$dir/repo" "$dir/repo-v1" "$dir/repo-v2" "$dir/staged" "$dir/nginx"
mkdir -p "$dir/product-v1/数据" "$dir/staged" "$dir/screenshots"

v1="$dir/product-v1"
cp "$build/product/Zolmar.exe" "$build/product/zolmar64.dll" "$v1/"
printf 'zolmar32.dll stands in for the 32-bit component here\r\n' >"$v1/zolmar32.dll"
cp "$build/installer/e2e/VarneloSetup.exe" "$v1/"
head -c 3145728 /dev/urandom >"$v1/数据/资源包.bin"
printf 'Zolmar 说明 v1\r\n' >"$v1/说明.txt"
cp -r "$v1" "$dir/product-v2"
printf 'Zolmar 说明 v2, changed\r\n' >"$dir/product-v2/说明.txt"

"${publish[@]}" "$v1" "$dir/repo-v1" "$seven_zip_dll"
"${publish[@]}" "$dir/product-v2" "$dir/repo-v2" "$seven_zip_dll"
cp -r "$dir/repo-v1" "$dir/repo"
# The archive of 说明.txt from version 2 stands in for a damaged one in v1's list.
name="$(/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import repo_fixture as r; print(r.remote_name("说明.txt"))' "$here/../worker")"
cp "$dir/repo-v2/upload/ZOLMAR/$name" "$dir/staged/damaged-archive"

exec "${serve[@]}" start "$dir/repo" "$port" "$dir/nginx" 1m
