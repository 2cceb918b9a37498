#!/usr/bin/env bash
# Runs every benchmark and prints the table of Tolvenar beside its peers:
#   bash bench/medir.sh [--rapido] [--detalle] [--en-proceso | --solo-proceso] [--cerrojo-tomado] [--corridas N]
# --rapido: fewer runs and a 10 s idle window, a smoke check of the runner.
# --en-proceso: only the in-process rows (no program run, no port lock).
# --solo-proceso: only the whole-process rows.
# --cerrojo-tomado: the caller holds the port lock for the whole run, as in
#   flock -o /tmp/tolvenar-puertos.lock bash bench/medir.sh --solo-proceso --cerrojo-tomado
# Builds the benchmarks first; each run of a whole program takes the fixed-port
# lock (/tmp/tolvenar-puertos.lock) for itself alone.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVENAR_BUILD:-$raiz/build}
[ -f "$build/CMakeCache.txt" ] || bash "$raiz/scripts/compilar.sh" "$build"
# Only what the table runs: the program, the peer, and every benchmark program.
objetivos=(tolvenar par_motor companeros sondeos)
if [ -f "$build/bench/programas.txt" ]; then
  while read -r programa; do objetivos+=("$(basename "$programa")"); done <"$build/bench/programas.txt"
fi
cmake --build "$build" -j "${TOLVENAR_HILOS_COMPILACION:-3}" --target "${objetivos[@]}" >/dev/null

# Own home, data, runtime and temp folders, as the tests have.
aislado=$(mktemp -d /tmp/tolvenar-bench-XXXXXX)
trap 'rm -rf "$aislado"' EXIT
mkdir -p "$aislado/home" "$aislado/datos" "$aislado/runtime" "$aislado/tmp"
chmod 700 "$aislado/runtime"
export HOME="$aislado/home" XDG_DATA_HOME="$aislado/datos" XDG_RUNTIME_DIR="$aislado/runtime" TMPDIR="$aislado/tmp"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM

xvfb-run -a -s "-screen 0 1920x1080x24" node "$raiz/bench/medir.js" --bin "$build/bin" "$@"
