#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite:
# once normally (under a virtual display), then the Qt-free tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer, and once more with
# ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
bash "$raiz/scripts/preparar.sh"

# Every run gets its own home, data, runtime and temp folders, so runs never
# share a lock, a log or a profile.
aislado=$(mktemp -d /tmp/tolvenar-pruebas-XXXXXX)
trap 'rm -rf "$aislado"' EXIT
mkdir -p "$aislado/home" "$aislado/datos" "$aislado/runtime" "$aislado/tmp"
chmod 700 "$aislado/runtime"
export HOME="$aislado/home" XDG_DATA_HOME="$aislado/datos" XDG_RUNTIME_DIR="$aislado/runtime" TMPDIR="$aislado/tmp"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

# The tests that run the whole program need the fixed ports.
for puerto in 3210 3211; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$puerto") 2>/dev/null; then
    echo "El puerto $puerto ya está en uso: cerrá lo que lo ocupa antes de las pruebas." >&2
    exit 1
  fi
done

bash "$raiz/scripts/compilar.sh" "$raiz/build"
(cd "$raiz/build" && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j 2 --timeout 600)

bash "$raiz/scripts/compilar.sh" "$raiz/build-sanitizadores" -DTOLVENAR_SIN_QT=ON -DTOLVENAR_SANITIZADORES=ON
(cd "$raiz/build-sanitizadores" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$raiz/tests/lsan.supp" ctest --output-on-failure -j 2 --timeout 600)

bash "$raiz/scripts/compilar.sh" "$raiz/build-hilos" -DTOLVENAR_SIN_QT=ON -DTOLVENAR_HILOS=ON
(cd "$raiz/build-hilos" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$raiz/tests/tsan.supp" \
  ctest --output-on-failure -j 2 --timeout 900)
