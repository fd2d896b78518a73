# Sourced by the scripts that run Windows programs: one quiet Wine prefix per checkout, and a
# persistent server started detached from every pipe (Wine's services inherit the first process's
# stdout, and a test run holding that pipe would wait on it forever).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
OMBREL_WINE=/usr/lib/wine/wine64
OMBREL_WINESERVER=/usr/lib/wine/wineserver64
[ -x "$OMBREL_WINESERVER" ] || OMBREL_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

wine_start() {
  mkdir -p "$WINEPREFIX"
  "$OMBREL_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  timeout 300 "$OMBREL_WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
  # The desktop process: a shell launch starts it on demand, and one started from inside a test
  # inherits the test's output pipe and holds CTest for its whole idle timeout (about 20 s). Wine
  # closes an idle desktop a second after its last program leaves, so one program stays on it
  # for the whole run, started here detached from every pipe.
  local hold_source hold
  hold_source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-desktop-hold.c"
  hold="$(dirname "$hold_source")/../build/wine-desktop-hold.exe"
  if [ ! -x "$hold" ] || [ "$hold_source" -nt "$hold" ]; then
    mkdir -p "$(dirname "$hold")"
    x86_64-w64-mingw32-gcc-posix -O2 -mwindows -o "$hold" "$hold_source"
  fi
  (setsid "$OMBREL_WINE" "$hold" </dev/null >/dev/null 2>&1 &)
  for _ in $(seq 100); do
    pgrep -f 'explorer.exe /desktop' >/dev/null 2>&1 && break
    sleep 0.1
  done
}

wine_stop() {
  "$OMBREL_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}
