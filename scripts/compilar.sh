#!/usr/bin/env bash
# Configures and builds one build folder: compilar.sh <folder> [cmake options...]
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
carpeta=$1
shift
generador=()
command -v ninja >/dev/null 2>&1 && generador=(-G Ninja)
if [ ! -f "$carpeta/CMakeCache.txt" ]; then
  cmake -S "$raiz" -B "$carpeta" "${generador[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVENAR_AVISOS_COMO_ERRORES=ON "$@"
else
  cmake -S "$raiz" -B "$carpeta" -DTOLVENAR_AVISOS_COMO_ERRORES=ON "$@" >/dev/null
fi
cmake --build "$carpeta" -j "$(nproc)"
