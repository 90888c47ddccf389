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
#     Besides, for updates cut part-way: two releases of 42 files (s1, s2:
#     every file changed, one added), and s2 without its 25th archive,
#     installed by the slow-switch build of VarneloSetup.exe; the live one
#     (repo-switch) served on 127.0.0.1:PORT+120, slowly enough that a test
#     can close or kill the program at a share of its progress.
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
  "${serve[@]}" stop "$dir/nginx-switch"
  exit 0
fi

port="$3"
seven_zip_dll="$4"
list_key="$5"
"${serve[@]}" stop "$dir/nginx"
"${serve[@]}" stop "$dir/nginx-switch"
rm -rf "$dir/product-v1" "$dir/product-v2" "$dir/product-long" "$dir/repo" "$dir/repo-v1" \
  "$dir/repo-v2" "$dir/repo-long" "$dir/repo-keyed-expired" "$dir/repo-keyed-fresh" \
  "$dir/staged" "$dir/nginx" "$dir/product-s1" "$dir/product-s2" "$dir/repo-s1" "$dir/repo-s2" \
  "$dir/repo-s2-missing" "$dir/repo-switch" "$dir/nginx-switch"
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

# The switch's releases: the real Zolmar.exe (in s2 with bytes appended, so
# a running copy is in use when the switch replaces it), the slow-switch
# installer, and 40 files of 128 KiB that every release rewrites.
s1="$dir/product-s1"
s2="$dir/product-s2"
slow_setup="$build/installer/slow-switch/VarneloSetup.exe"
[ -f "$slow_setup" ] || { echo "e2e_fixture: $slow_setup was not built" >&2; exit 1; }
mkdir -p "$s1/文件" "$s2/文件"
for product in "$s1" "$s2"; do
  cp "$slow_setup" "$build/product/Zolmar.exe" "$product/"
  for i in $(seq -w 1 40); do head -c 131072 /dev/urandom >"$product/文件/$i.bin"; done
done
printf 'Zolmar s2' >>"$s2/Zolmar.exe"
printf 'added in s2\r\n' >"$s2/文件/新.txt"
"${publish[@]}" "$s1" "$dir/repo-s1" "$seven_zip_dll"
"${publish[@]}" "$s2" "$dir/repo-s2" "$seven_zip_dll"
cp -r "$dir/repo-s2" "$dir/repo-s2-missing"
/usr/bin/python3 - "$here/../worker" "$s2" "$dir/repo-s2-missing" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
import repo_fixture as r
product, repo = sys.argv[2], sys.argv[3]
paths = sorted(os.path.relpath(os.path.join(folder, name), product).replace(os.sep, "\\")
               for folder, _, names in os.walk(product) for name in names)
os.remove(os.path.join(repo, r.REPO_PATH, r.remote_name(paths[24])))
PY
cp -r "$dir/repo-s1" "$dir/repo-switch"

"${serve[@]}" start "$dir/repo" "$port" "$dir/nginx" 1m
exec "${serve[@]}" start "$dir/repo-switch" "$((port + 120))" "$dir/nginx-switch" 256k
