#!/usr/bin/env bash
# Makes the README's pictures from the real programs as they are now: the overlay in each look
# (the companion's renderer, drawn by the looks test) and the control page (the browser test's
# screenshots), then copies them into docs/. Needs build/native built (scripts/test.sh does it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/native/bin"
(cd "$bin" && ./PollCompanionTest --gtest_filter='LookGallery.*' >/dev/null)
for name in dark light glass minimal columns compact; do
  cp "$bin/test-output/looks/gallery-$name.png" "$root/docs/look-$name.png"
done
(cd "$root/build/native" && ctest -R ControlPageInBrowser >/dev/null)
for name in control-page control-page-dock control-page-look; do
  cp "$root/build/native/test-output/$name.png" "$root/docs/$name.png"
done
# The real OBS Studio on a private Xvfb display, the staged module's poll in its preview.
"$root/tests/obs/obs_studio_test.py" "$root/build/native/stage-obs/ombrel" "$root/build/native/test-output" \
  --screenshot "$root/docs/obs-studio.png" >/dev/null
echo "pictures in $root/docs"
