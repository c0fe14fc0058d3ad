#!/bin/sh
# Runs the Windows test suite under Wine as a Windows machine runs it: unpacks windows_suite.zip
# into a fresh folder of a Wine prefix of the suite's own and starts the runner there. The
# prefix is the suite's own so that its programs share no registry key, drive letter or volume
# with the programs CTest runs at the same time; it is made on first use and kept, as the test
# prefix is.
#   run_suite_under_wine.sh <zip> <prefix> <python> <small_volume.sh> <mount folder> <jobs>
#                           <require-wine-preloader.sh>
set -u
zip=$1 prefix=$2 python=$3 small_volume=$4 mount_folder=$5 jobs=$6 preloader_check=$7
sh "$preloader_check" || exit 1
export WINEPREFIX="$prefix"
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

mkdir -p "$prefix" || exit 1
# Wine's server must not hold CTest's output pipes: start it detached, replacing a stale one.
if ! wineserver -p </dev/null >/dev/null 2>&1; then
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -p </dev/null >/dev/null 2>&1 || exit 1
fi
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || exit 1
fi
finish() {
  sh "$small_volume" cleanup "$prefix" "$mount_folder" v: >/dev/null
  wineserver -k </dev/null >/dev/null 2>&1
}
trap finish EXIT
sh "$small_volume" setup "$prefix" "$mount_folder" v: || exit 1

run="$prefix/drive_c/suite-run"
rm -rf "$run" && mkdir -p "$run" || exit 1
"$python" -m zipfile -e "$zip" "$run" || exit 1
# Wine takes the time zone from the Unix environment it starts in (CTest gives the cabinet tests
# TZ=JST-9 that way); the runner's own environment entry for them reaches Windows, which ignores
# it. No other program depends on the zone.
# Started as docs/contributing.md says, from the folder the zip was unpacked into.
cd "$run" || exit 1
TZ=JST-9 wine 'windows-suite\suite_runner.exe' --jobs "$jobs" --small-volume v: </dev/null
