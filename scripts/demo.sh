#!/usr/bin/env bash
# Builds and stages the Linux tree, then runs ombrel-host on its built-in default scene with the
# sample poll companion. The PNG of the last frame lands in the directory this was started from.
# Extra arguments go to ombrel-host. The collection is not saved (--no-save) unless they name a
# file for it (--scene or --save) or say --no-save themselves.
# OMBREL_DEMO_OUT: the PNG's path instead. OMBREL_DEMO_HOST: an ombrel-host already built and
# staged to run instead; nothing is installed or built then.
set -euo pipefail
start_dir=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
host="${OMBREL_DEMO_HOST:-}"
if [[ -z "$host" ]]; then
  "$root/scripts/install-deps.sh"
  (cd "$root" && cmake --preset native-release >/dev/null && cmake --build --preset native-release --target stage)
  host="$root/stage/linux/ombrel-host"
fi
save_args=(--no-save)
for arg in "$@"; do
  case "$arg" in
    --scene | --scene=* | --save | --save=* | --no-save) save_args=() ;;
  esac
done
out="${OMBREL_DEMO_OUT:-$start_dir/ombrel-host.png}"
# The sample poll starts afresh each run (it opens by itself, fills and closes); its history of
# earlier runs stays in poll.history.jsonl.
rm -rf "$(dirname "$host")/plugins/QueltaOmbrel/poll.store"
"$host" "${save_args[@]}" --out "$out" "$@"
echo "Demo picture: $out"
