#!/bin/sh
# Gives the tests of a Wine prefix a small volume of their own: a 1 MiB tmpfs mounted at a
# folder of the build tree and mapped to a drive letter of the prefix. Mounting needs root;
# where it is refused the drive is simply not mapped and the tests that need it skip.
#   small_volume.sh setup|cleanup <wine prefix> <mount folder> <drive letter, e.g. v:>
set -u
action=$1 prefix=$2 mount_folder=$3 drive=$4
link="$prefix/dosdevices/$drive"
case "$action" in
  setup)
    rm -f "$link"
    mkdir -p "$mount_folder" || exit 1
    # A volume left mounted by an interrupted run is replaced by a fresh, empty one.
    if mountpoint -q "$mount_folder"; then umount "$mount_folder" || exit 1; fi
    if ! mount -t tmpfs -o size=1m,mode=0755 tmpfs "$mount_folder" 2>/dev/null; then
      echo "small volume: mounting a tmpfs was refused (needs root); its tests will skip"
      exit 0
    fi
    ln -s "$mount_folder" "$link" || exit 1
    ;;
  cleanup)
    rm -f "$link"
    if mountpoint -q "$mount_folder"; then umount "$mount_folder" || exit 1; fi
    rmdir "$mount_folder" 2>/dev/null
    exit 0
    ;;
  *)
    echo "usage: $0 setup|cleanup <wine prefix> <mount folder> <drive letter>" >&2
    exit 2
    ;;
esac
