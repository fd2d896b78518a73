#!/usr/bin/env bash
# Builds and stages the Linux tree, then runs ombrel-host on its built-in default scene with the
# sample poll companion. The PNG of the last frame lands in the directory this was started from.
set -euo pipefail
start_dir=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset native-release >/dev/null && cmake --build --preset native-release --target stage)
out="${OMBREL_DEMO_OUT:-$start_dir/ombrel-host.png}"
"$root/stage/linux/ombrel-host" --no-save --out "$out" "$@"
echo "Demo picture: $out"
