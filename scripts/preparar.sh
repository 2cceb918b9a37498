#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tolvenar needs.
# Idempotent and non-interactive: a second run installs nothing new.
set -euo pipefail

paquetes=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin libgl-dev
  libasio-dev libcurl4-openssl-dev libsodium-dev libzip-dev libbrotli-dev brotli
  nlohmann-json3-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  minisign openssl ca-certificates
  xvfb xauth trayer xdotool x11-utils openbox libx11-dev procps psmisc
  fonts-dejavu-core
)

# The machine may carry a Node.js build that bundles npm and conflicts with
# Debian's npm package, so each is asked for only when its command is missing.
command -v node >/dev/null 2>&1 || paquetes+=(nodejs)
command -v npm >/dev/null 2>&1 || paquetes+=(npm)

faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done

if ((${#faltan[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${faltan[@]}"
fi

# End-to-end tests drive the real web engine over DevTools. The tools count
# as installed only when the tree is whole (`npm ls` finds nothing missing
# or invalid: a dependency that puppeteer-core loads only when it connects
# fails no `require`) and the module offers what the tests call (an empty
# main file loads as an empty object). An install cut short leaves its
# folder in place, half filled.
raiz=$(cd "$(dirname "$0")/.." && pwd)
e2e="$raiz/tests/e2e"
usable() {
  (cd "$e2e" && npm ls --all >/dev/null 2>&1 &&
    node -e "process.exit(typeof require('puppeteer-core').connect === 'function' ? 0 : 1)" >/dev/null 2>&1)
}
if [ -f "$e2e/package.json" ] && ! usable; then
  rm -rf "$e2e/node_modules"
  (cd "$e2e" && npm install --no-audit --no-fund --silent)
  if ! usable; then
    echo "las herramientas de las pruebas siguen incompletas después de npm install en $e2e (npm ls, puppeteer-core.connect)" >&2
    exit 1
  fi
fi
