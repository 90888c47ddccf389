#!/bin/sh
# Fails when a Windows program imports a DLL that Windows could take from the
# program's own folder:   check_imports.sh OBJDUMP EXE
#
# Static imports are resolved before the program's first instruction, so
# nothing the program does can restrict where they come from. Only these are
# safe to import: the KnownDLLs, which Windows maps from the system folder
# whatever the search order (kept to those on every Windows from 7 on,
# combase from 8 on), ntdll (always loaded first), and comctl32, which the
# manifest binds to the side-by-side Common Controls 6. Anything else is
# loaded at run time from the system folder (LoadLibraryExW with
# LOAD_LIBRARY_SEARCH_SYSTEM32), as platform/cng.cpp does for bcrypt.dll.
set -eu
if [ "$#" -ne 2 ]; then
  echo "usage: check_imports.sh OBJDUMP EXE" >&2
  exit 2
fi
objdump=$1 exe=$2
allowed=" advapi32 clbcatq combase comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz
  nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32 ntdll
  comctl32 "
allowed=" $(echo $allowed) "

dump=$("$objdump" -p "$exe") || { echo "check_imports.sh: $objdump -p $exe failed" >&2; exit 1; }
names=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r')
if [ -z "$names" ]; then
  echo "check_imports.sh: no imports found in $exe" >&2
  exit 1
fi
status=0
for name in $names; do
  base=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
  base=${base%.dll}
  case "$allowed" in
    *" $base "*) echo "allowed: $name" ;;
    *) echo "$name is not allowed: not a KnownDLL, so a copy beside the program would be taken"
       status=1 ;;
  esac
done
exit $status
