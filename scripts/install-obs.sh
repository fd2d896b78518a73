#!/usr/bin/env bash
# Installs the staged OBS Studio module for this user: copies stage/obs/ombrel (built by
# scripts/demo.sh, or cmake --build --preset native-release --target stage) into OBS's folder of
# user plugins. The streamer's polls live apart from it, in ~/.config/obs-studio/plugin_config/ombrel/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
staged="${1:-$root/stage/obs/ombrel}"
if [ ! -f "$staged/bin/64bit/ombrel.so" ]; then
  echo "install-obs.sh: $staged/bin/64bit/ombrel.so is not built; run scripts/demo.sh first" >&2
  exit 1
fi
plugins="${XDG_CONFIG_HOME:-$HOME/.config}/obs-studio/plugins"
mkdir -p "$plugins"
rm -rf "$plugins/ombrel"
cp -r "$staged" "$plugins/ombrel"
echo "Installed the Ombrel poll source in $plugins/ombrel"
echo "Start OBS Studio, then add a source: + > Ombrel poll."
