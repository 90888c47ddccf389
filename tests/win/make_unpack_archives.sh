#!/usr/bin/env bash
# Makes the archives for the unpacking tests with Debian's 7zz into DIR, with
# the files that went into them below DIR/src, so that the Windows side can
# compare what it unpacked with what was packed.
set -euo pipefail
export LC_ALL=C.UTF-8
dir="$1"
rm -rf "$dir"
mkdir -p "$dir/src"
cd "$dir/src"

pack() {  # pack ARCHIVE [7zz options and files...]
  local archive="$1"
  shift
  7zz a -bso0 -bsp0 "../$archive" "$@" >/dev/null
}

# Read-only and old in the archive; neither may carry over to the unpacked file.
printf 'the packed name.dll\n' >name.dll
chmod 444 name.dll
touch -d '2001-02-03 04:05:06' name.dll
pack one.7z name.dll

mkdir -p sub
printf 'name.dll inside sub\n' >sub/name.dll
pack sub.7z sub/name.dll

printf 'first\n' >a.dll
printf 'second\n' >b.dll
printf 'third\n' >c.txt
# Large enough that the library hands it over in several writes.
head -c 3145735 /dev/urandom >big.bin
pack several.7z a.dll b.dll c.txt big.bin

# Long to unpack and small to keep: 512 MiB of zeros, for a stop that comes
# while the library writes. Not kept below src.
head -c 536870912 /dev/zero >zeros.bin
pack zeros.7z zeros.bin
rm zeros.bin

mkdir -p empty
printf 'kept\n' >keep.dll
pack emptydir.7z empty keep.dll

# Items whose stored names reach outside the destination folder, renamed
# inside the archive after packing (7zz itself would not store such names).
for name in good evil abs drive inner; do printf '%s\n' "$name" >"$name.dll"; done
pack escape.7z good.dll evil.dll abs.dll drive.dll inner.dll
7zz rn -bso0 -bsp0 ../escape.7z \
  evil.dll ../varnelo_unpack_evil.dll \
  abs.dll /varnelo_unpack_abs.dll \
  drive.dll C:varnelo_unpack_drive.dll \
  inner.dll sub/../inner.dll >/dev/null

pack zip.zip -tzip name.dll

printf '中文内容\n' >中文名称.dll
pack 中文.7z 中文名称.dll

# Stored (not compressed), so that the byte at offset 40 is item data: its
# checksum fails, but the archive's headers are intact.
printf '0123456789abcdefghijklmnopqrstuvwxyz\n' >crc.dll
pack crc.7z -mx0 crc.dll
printf 'X' | dd of=../crc.7z bs=1 seek=40 conv=notrunc status=none

# Cut off in the middle: the headers at the end are missing.
head -c 60 ../one.7z >../truncated.7z

pack encrypted.7z -psecret name.dll
pack encrypted_headers.7z -psecret -mhe=on name.dll
