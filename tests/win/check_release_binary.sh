#!/bin/sh
# Checks that a program is built for release:
#   check_release_binary.sh OBJDUMP OBJCOPY WINDRES EXE VERSION NUMBERS
# - EXE holds no debug sections and no symbol table;
# - EXE.debug beside it holds them (the debug information and wWinMain's
#   symbol), and EXE's .gnu_debuglink section names that file with its CRC-32;
# - EXE's version resource carries VERSION (text) and NUMBERS (four numbers
#   joined by commas) as file and product version.
# Reads the files only: it serves the builds of both bitnesses on any machine.
set -eu
if [ "$#" -ne 6 ]; then
  echo "usage: check_release_binary.sh OBJDUMP OBJCOPY WINDRES EXE VERSION NUMBERS" >&2
  exit 2
fi
objdump=$1 objcopy=$2 windres=$3 exe=$4 version=$5 numbers=$6
debug="$exe.debug"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# Section names of a PE file, one per line.
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }

sections "$exe" >"$work/exe-sections"
[ -s "$work/exe-sections" ] || fail "$objdump -h $exe listed no sections"
if grep -q '^\.debug' "$work/exe-sections"; then
  fail "$exe still holds debug sections: $(grep '^\.debug' "$work/exe-sections" | tr '\n' ' ')"
fi
if "$objdump" -t "$exe" | grep -q '^\[ *[0-9]'; then
  fail "$exe still holds a symbol table"
fi

if [ ! -f "$debug" ]; then
  fail "$debug is missing"
else
  sections "$debug" | grep -q '^\.debug_info$' || fail "$debug holds no .debug_info"
  # i686 decorates the __stdcall entry point as _wWinMain@16.
  "$objdump" -t "$debug" | grep -Eq ' _?wWinMain(@16)?$' || fail "$debug holds no symbol wWinMain"
fi

# .gnu_debuglink: the file name, NUL, padding to 4 bytes, the CRC-32 (little-endian).
if ! grep -qx '\.gnu_debuglink' "$work/exe-sections"; then
  fail "$exe has no .gnu_debuglink section"
elif ! "$objcopy" --dump-section .gnu_debuglink="$work/link" "$exe" "$work/scratch.exe"; then
  fail "cannot read the .gnu_debuglink section of $exe"
elif [ -f "$debug" ]; then
  python3 - "$work/link" "$debug" <<'PY' || status=1
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link.split(b"\0", 1)[0].decode()
crc = struct.unpack("<I", link[-4:])[0]
want_name = os.path.basename(sys.argv[2])
want_crc = zlib.crc32(open(sys.argv[2], "rb").read())
if name != want_name or crc != want_crc:
    print(f"FAILED: the debug link names {name} with CRC {crc:08x}; "
          f"{want_name} has CRC {want_crc:08x}")
    sys.exit(1)
print(f"debug link: {name}, CRC {crc:08x}")
PY
fi

# The version resource, as the resource compiler reads it back.
"$windres" -i "$exe" -O rc >"$work/resources.rc" 2>/dev/null || fail "cannot read the resources of $exe"
sed -n '/VERSIONINFO/,/^END/p' "$work/resources.rc" >"$work/versioninfo"
sed 's/^[[:space:]]*//' "$work/versioninfo" >"$work/versioninfo-lines"
spaced=$(printf '%s' "$numbers" | sed 's/,/, /g')
for line in "FILEVERSION $spaced" "PRODUCTVERSION $spaced" \
  "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\""; do
  grep -qxF "$line" "$work/versioninfo-lines" || fail "the version resource lacks: $line"
done

if [ "$status" -eq 0 ]; then
  echo "release binary: $exe (version $version), symbols in $debug"
else
  echo "--- version resource of $exe:"
  cat "$work/versioninfo"
fi
exit $status
