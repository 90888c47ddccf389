#!/usr/bin/env bash
# A small volume as drive S: of the project's Wine prefix, for runs that must
# stop before the installer's free-space reserve (64 MiB):
#   small_volume.sh setup BUILD_DIR
#     mounts a tmpfs of 96 MiB at BUILD_DIR/small-volume and links
#     dosdevices/s: of the prefix to it. Where that cannot be done (mounting
#     needs root and a kernel that lets this machine mount), it writes why
#     into BUILD_DIR/small-volume.skip, which the test shows as its reason to
#     skip, and succeeds.
#   small_volume.sh cleanup BUILD_DIR
#     unlinks the drive and unmounts the volume.
set -uo pipefail
mode="$1"
build="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
eval "$("$here/../../scripts/wine-env" --env)"
mount_point="$build/small-volume"
drive="$WINEPREFIX/dosdevices/s:"
skip="$build/small-volume.skip"

cleanup() {
  # Only a link of ours goes; another S: of the prefix is left alone.
  if [ -L "$drive" ] && [ "$(readlink "$drive")" = "$mount_point" ]; then rm -f "$drive"; fi
  if mountpoint -q "$mount_point" 2>/dev/null; then
    umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
  fi
  rm -f "$skip"
}

case "$mode" in
  cleanup)
    cleanup
    exit 0 ;;
  setup) ;;
  *)
    echo "usage: small_volume.sh setup|cleanup BUILD_DIR" >&2
    exit 2 ;;
esac

cleanup
mkdir -p "$mount_point"
if [ -e "$drive" ] || [ -L "$drive" ]; then
  echo "drive S: of the Wine prefix is taken ($(readlink "$drive" || echo "not a link")); free it to run this test" >"$skip"
elif ! error="$(mount -t tmpfs -o size=96m,mode=0777 tmpfs "$mount_point" 2>&1)"; then
  echo "cannot mount a 96 MiB tmpfs on this machine (user $(id -un)): ${error:-mount failed}" >"$skip"
else
  ln -s "$mount_point" "$drive"
fi
if [ -f "$skip" ]; then echo "small volume: not available: $(cat "$skip")"; else
  echo "small volume: $(df -h --output=size,avail "$mount_point" | tail -1) at S:"; fi
exit 0
