#!/bin/sh
# Fails when a Windows program imports a DLL that Windows could take from the
# program's own folder:   check_imports.sh OBJDUMP EXE
#
# Static imports are resolved before the program's first instruction, so
# nothing the program does can restrict where they come from: its first act,
# SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), comes after them.
# So the program imports only DLLs that are closed: mapped from the system
# folder whatever the search order, and whose own imports are too. That holds
# for the KnownDLLs: Windows maps a KnownDLL from its KnownDlls section, and
# its dependent DLLs with it (Microsoft's "Dynamic-link library search order":
# "the system uses its copy of the known DLL (and the known DLL's dependent
# DLLs, if any)"); what a KnownDLL loads later, delay-loaded or by name
# (shell32's shell extensions, ole32's COM servers), is loaded at run time,
# after that first act, from the system folder. The list holds the KnownDLLs
# of every Windows from 7 on (combase from 8 on; Windows 7 has no combase, so
# importing it would fail there anyway), and ntdll, which is loaded first of
# all. What the shipped program imports today, and why each is closed:
#   kernel32, user32, gdi32, advapi32, msvcrt  KnownDLLs (the runtime, the
#                          window, the registry); their imports are KnownDLLs
#                          and the kernel's own (kernelbase, ntdll, win32u).
#   ole32, oleaut32        KnownDLLs (COM for the shell's links and WIC); the
#                          COM servers they load are loaded at run time.
#   shell32                KnownDLL (folder dialog, shortcuts' folders); its
#                          many delay-loads happen at run time.
#   ws2_32                 KnownDLL (the HTTP client); its providers (nsi,
#                          mswsock) are loaded at run time.
# Not allowed, and loaded at run time from the system folder instead:
# comctl32 (no KnownDLL; its imports uxtheme and version would be searched
# for in the program's folder): installer/common_controls.cpp, by its bare
# name with LOAD_LIBRARY_SEARCH_SYSTEM32, so the manifest's activation
# context still picks Common Controls 6; bcrypt: platform/crypto/cng.cpp;
# winhttp (the user's proxy settings and scripts): proxy/system_proxy.cpp;
# secur32 (a proxy's login with the user's credentials):
# http/sspi_login.cpp; windowscodecs: through COM.
set -eu
if [ "$#" -ne 2 ]; then
  echo "usage: check_imports.sh OBJDUMP EXE" >&2
  exit 2
fi
objdump=$1 exe=$2
allowed=" advapi32 clbcatq combase comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz
  nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32 ntdll "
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
