#!/usr/bin/env bash
# Installs what is missing, builds, and starts the workstation on the simulated panel in a fresh
# program folder (printed at start). Pass a folder to reuse it: scripts/run.sh /path/to/folder
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh"
folder=${1:-$(mktemp -d /tmp/paxscan.XXXXXX)}
mkdir -p "$folder"
cp -rn "$build/program/." "$folder/"
export XRAY_PROGRAM_DIR="$folder"
export XRAY_SETTINGS_DIR="${XRAY_SETTINGS_DIR:-$folder/.settings}"
# A fresh folder gets a configured 4030R panel (serial 1234-56, one mode folder), so the first
# start goes straight to the simulated panel instead of asking for the model and serial.
if [ ! -e "$XRAY_SETTINGS_DIR/settings.txt" ]; then
  mkdir -p "$XRAY_SETTINGS_DIR" "$folder/IMAGERs/1234-56/01_Radiography"
  printf '[PaxScan|Scanner]\nVarianPath=C:\\IMAGERs\\1234-56\nPaxScanIndex=0\n' > "$XRAY_SETTINGS_DIR/settings.txt"
  # The simulated panel's I/O settings, shown and edited on the Varian page of the options.
  printf '; I/O settings of the simulated PaxScan panel\r\n[IO]\r\nExposureInput=1\r\nReadyOutput=2\r\nPrepDelayMs=500\r\nExposureTimeoutS=30\r\n' \
    > "$folder/IMAGERs/1234-56/vip_io.ini"
fi
echo "Program folder: $folder"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting under Xvfb." >&2
  exec xvfb-run -a "$folder/paxscan"
fi
exec "$folder/paxscan"
