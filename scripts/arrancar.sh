#!/usr/bin/env bash
# Sets up the machine, builds Tolvenar and runs it.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
bash "$raiz/scripts/preparar.sh"
bash "$raiz/scripts/compilar.sh" "$raiz/build"
# Chromium refuses its sandbox as root; a normal user keeps it.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$raiz/build/bin/tolvenar"
fi
exec "$raiz/build/bin/tolvenar"
