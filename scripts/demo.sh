#!/usr/bin/env bash
# Builds and stages the Linux tree, then runs ombrel-host on its built-in default scene with the
# sample poll companion. The PNG of the last frame lands in the directory this was started from.
# Extra arguments go to ombrel-host. The collection is not saved (--no-save) unless they name a
# file for it (--scene or --save) or say --no-save themselves.
#   scripts/demo.sh          the demo: its own poll (demo-poll.json) filled by simulated viewers
#   scripts/demo.sh --live   your poll (poll.json), no simulated viewers, running until Ctrl-C;
#                            prints the control page's address
#   scripts/demo.sh --obs    the real OBS Studio (Debian's obs-studio) on your display (a private Xvfb
#                            one when there is none), with
#                            the staged module and a scene holding a poll: votes are cast through
#                            the control page, and a recorded frame is written to ombrel-obs.png
#   scripts/demo.sh --preset=glass --layout=columns
#                            the demo in another look (presets dark, light, glass, minimal; layouts
#                            rows, columns, compact)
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
live=0
preset=""
layout=""
host_args=()
for arg in "$@"; do
  case "$arg" in
    --obs)
      out="${OMBREL_DEMO_OUT:-$start_dir/ombrel-obs.png}"
      "$root/tests/obs/obs_studio_test.py" "$root/stage/obs/ombrel" "$root/build/native-release/test-output" \
        --keep-frame "$out" --use-display
      echo "A recorded frame of OBS Studio: $out"
      exit 0 ;;
    --live) live=1; continue ;;
    --preset=dark | --preset=light | --preset=glass | --preset=minimal) preset="${arg#--preset=}"; continue ;;
    --layout=rows | --layout=columns | --layout=compact) layout="${arg#--layout=}"; continue ;;
    --preset* | --layout*)
      echo "demo.sh: $arg: presets are dark, light, glass, minimal; layouts rows, columns, compact" >&2
      exit 2 ;;
    --scene | --scene=* | --save | --save=* | --no-save) save_args=() ;;
  esac
  host_args+=("$arg")
done
out="${OMBREL_DEMO_OUT:-$start_dir/ombrel-host.png}"
# The demo runs its own poll, demo-poll.json, whose simulated viewers fill it (it opens by itself,
# fills and closes); poll.json, the one a streamer starts from, is left alone. The demo poll
# starts afresh each run; its history of earlier runs stays in demo-poll.history.jsonl.
companion_dir="$(cd "$(dirname "$host")" && pwd)/plugins/QueltaOmbrel"
if ((live)); then
  # Your own poll, for real: it runs until Ctrl-C (the host then writes its last picture).
  unset OMBREL_POLL_FILE
  log="$companion_dir/Ombrel.log"
  seen=$(wc -c <"$log" 2>/dev/null || echo 0)
  "$host" "${save_args[@]}" --out "$out" --frames 100000000 "${host_args[@]}" &
  pid=$!
  trap 'kill -INT "$pid" 2>/dev/null || true' INT TERM
  # The companion logs the page's address, with its token, once it listens (a bounded wait).
  for _ in $(seq 200); do
    address=$(tail -c +"$((seen + 1))" "$log" 2>/dev/null | grep -o 'http://127.0.0.1:[0-9]*/#token=[0-9a-f]*' | tail -1 || true)
    [ -n "$address" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "${address:-}" ]; then
    echo "Control page: $address"
  else
    echo "The control page's address is in $log (or the page is off in poll.json)"
  fi
  echo "Running your poll (plugins/QueltaOmbrel/poll.json); Ctrl-C ends it."
  status=0
  wait "$pid" || status=$?
  # Ctrl-C reaches the host too: wait for it to write its picture.
  wait "$pid" 2>/dev/null || true
  echo "Last picture: $out"
  exit "$status"
fi
# The demo runs its own poll, demo-poll.json, whose simulated viewers fill it (it opens by itself,
# fills and closes); poll.json, the one a streamer starts from, is left alone. The demo poll
# starts afresh each run; its history of earlier runs stays in demo-poll.history.jsonl.
rm -rf "$companion_dir/demo-poll.store"
export OMBREL_POLL_FILE="$companion_dir/demo-poll.json"
if [[ -n "$preset$layout" ]]; then
  # The demo's poll in another look: a copy with a style section, its own store started afresh.
  look_file="$companion_dir/demo-poll-look.json"
  style="\"preset\": \"${preset:-dark}\", \"layout\": \"${layout:-rows}\""
  sed "0,/{/s//{\n  \"style\": {$style},/" "$companion_dir/demo-poll.json" >"$look_file"
  rm -rf "$companion_dir/demo-poll-look.store"
  export OMBREL_POLL_FILE="$look_file"
fi
"$host" "${save_args[@]}" --out "$out" "${host_args[@]}"
echo "Demo picture: $out"
