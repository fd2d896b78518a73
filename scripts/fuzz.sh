#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 10), starting
# from the seed corpus in fuzz/corpus/. New inputs go to build/fuzz/corpus/, never into the repo;
# a crash leaves its input in build/fuzz/findings/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
rm -rf build/fuzz/findings && mkdir -p build/fuzz/findings build/fuzz/logs
for target in frame-header scene-collection poll-file font-file journal irc-line http-request; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "-- fuzz-$target for ${seconds}s"
  log=build/fuzz/logs/$target.log
  status=0
  build/fuzz/bin/fuzz-$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/findings/$target- -print_final_stats=1 \
    "$corpus" fuzz/corpus/$target >"$log" 2>&1 || status=$?
  grep -E "^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|INFO: Running with)" "$log" || true
  if compgen -G "build/fuzz/findings/$target-*" >/dev/null; then
    echo "fuzz-$target found a fault: see build/fuzz/findings/" >&2
    exit 1
  fi
  # A target that could not start, or died without leaving an input behind, fails the run too.
  if [ "$status" -ne 0 ]; then
    echo "fuzz-$target exited with status $status; its output is in $log" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
done
