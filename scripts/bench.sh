#!/usr/bin/env bash
# Builds the Linux release tree (build/native-release, staged in stage/linux/) and runs every
# benchmark, each measured beside its floor in the same process, then prints the table of ratios
# with their targets. Extra arguments go to ombrel-bench (e.g. --benchmark_filter=DrawSprite).
# Exit status 1 when a target was missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cd "$root"
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target ombrel-bench stage
echo "== Machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|L2 cache|L3 cache):' || true
echo "== Benchmarks (about four minutes: the live poll's run real processes for up to 45 s each)"
exec "$root/build/native-release/bin/ombrel-bench" "$@"
