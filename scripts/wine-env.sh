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
}

wine_stop() {
  "$OMBREL_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}
