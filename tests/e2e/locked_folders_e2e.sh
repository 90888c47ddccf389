#!/usr/bin/env bash
# Runs tests/e2e/locked_folders_e2e_test.cpp's phases with folders closed as
# Windows closes them to an unelevated program. Wine has no file rights, but
# it answers "access denied" for an entry of a folder whose Unix folder is
# immutable (chattr +i, which needs root and a file system that keeps the
# flag); every folder closed here is opened again however the script ends.
#   locked_folders_e2e.sh BUILD_DIR TEST_EXE
set -euo pipefail
build="$1"
test_exe="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_env="$here/../../scripts/wine-env"
eval "$("$wine_env" --env)"
program_files="$WINEPREFIX/drive_c/Program Files"
locked_parent="$build/e2e/locked-installation"

closed=()
open_all() {
  local folder
  for folder in "${closed[@]}"; do chattr -i "$folder" 2>/dev/null || true; done
  closed=()
}
close() {
  local folder
  for folder; do
    closed+=("$folder")
    chattr +i "$folder"
  done
}
trap open_all EXIT

probe="$build/e2e/immutable-probe"
mkdir -p "$probe"
if ! chattr +i "$probe" 2>/dev/null; then
  rmdir "$probe"
  echo "SKIPPED: cannot make a folder immutable here (chattr +i needs root and a file system" \
    "that keeps the flag), so no folder can be closed to Wine's programs"
  exit 77
fi
chattr -i "$probe"
rmdir "$probe"

run() { "$wine_env" "$test_exe" --gtest_color=no --gtest_filter="$1"; }
status=0

echo "== Program Files closed"
close "$program_files"
run 'ProgramFilesClosed.*' || status=1
open_all

echo "== an installation whose folders are closed"
if run 'LockedInstallation.InstallsToBeLocked'; then
  while IFS= read -r -d '' folder; do close "$folder"; done \
    < <(find "$locked_parent" -mindepth 1 -type d -print0)
  run 'LockedInstallation.RefusesAtOnce' || status=1
  open_all
else
  status=1
fi
rm -rf "$locked_parent"
exit $status
