#!/usr/bin/env bash
# Installs what is missing, builds Linux (debug, sanitizers) and Windows (MinGW-w64), and runs
# every test of both; the Windows tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== Linux: configure, build, test"
cmake --preset native
cmake --build --preset native
ctest --preset native

echo "== Windows: configure, build, test under Wine"
cmake --preset windows
cmake --build --preset windows
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
# Wine now and then fails to start a test process (it fails at once, printing nothing): a failed
# test is run once more before it counts.
ctest --preset windows --repeat until-pass:2

if [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzing, briefly"
  scripts/fuzz.sh 45
fi
echo "== All tests passed"
