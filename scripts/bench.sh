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
cmake --build --preset native-release --target ombrel-bench ombrel-obs-bench stage
echo "== Machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|L2 cache|L3 cache):' || true
echo "== Benchmarks (about four minutes: the live poll's run real processes for up to 45 s each)"
status=0
# Real processes (ngircd, the companion, headless Chromium) on 127.0.0.1 only: in a network of their own.
own_network="$root/tests/support/own-network.sh"
"$own_network" "$root/build/native-release/bin/ombrel-bench" "$@" || status=$?
echo "== OBS Studio module in the real libobs (Xvfb, llvmpipe; about a minute)"
"$own_network" xvfb-run -a -s "-screen 0 1280x720x24" "$root/build/native-release/bin/ombrel-obs-bench" "$root/stage/obs/ombrel" \
  2>/dev/null | grep -E ' ms | core' || status=1
exit "$status"
