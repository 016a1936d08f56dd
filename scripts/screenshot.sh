#!/usr/bin/env bash
# Makes the picture of the main window with an image for the README (docs/mainwindow.png):
# builds, starts the workstation under Xvfb in a fresh program folder with the simulated panel,
# takes a patient, lets the scan watcher import a generated test image and saves the window.
#   scripts/screenshot.sh [out.png] [language 0 German | 1 English | 2 Swedish] [histogram.png]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
out=$(realpath -m "${1:-$here/docs/mainwindow.png}")
language=${2:-1}
histo=${3:+$(realpath -m "$3")}
bash "$here/scripts/build.sh" >/dev/null
folder=$(mktemp -d /tmp/paxscan-shot.XXXXXX)
trap 'rm -rf "$folder"' EXIT
cp -r "$build/program/." "$folder/"
mkdir -p "$folder/.settings" "$folder/IMAGERs/1234-56/01_Radiography" "$(dirname "$out")"
# SCREENSHOT_TOUCH=1 shows the touch-screen layout.
printf '[PaxScan|Scanner]\nVarianPath=C:\\IMAGERs\\1234-56\nPaxScanIndex=0\n[PaxScan|GUI]\nLanguage=%s\nTouchScreen=%s\nWinLeft=0\nWinTop=0\nWinWidth=19200\nWinHeight=13500\n' \
  "$language" "${SCREENSHOT_TOUCH:-0}" > "$folder/.settings/settings.txt"
# The simulated panel's I/O settings, shown and edited on the Varian page of the options.
printf '; I/O settings of the simulated PaxScan panel\r\n[IO]\r\nExposureInput=1\r\nReadyOutput=2\r\nPrepDelayMs=500\r\nExposureTimeoutS=30\r\n' \
  > "$folder/IMAGERs/1234-56/vip_io.ini"
export XRAY_PROGRAM_DIR="$folder" XRAY_SETTINGS_DIR="$folder/.settings"
if [ -n "${DISPLAY:-}" ]; then
  "$build/tools/screenshot" "$out" $histo
else
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tools/screenshot" "$out" $histo
fi
