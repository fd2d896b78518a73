# Sourced by the scripts that run Windows programs: one quiet Wine prefix per checkout, and a
# persistent server started detached from every pipe (Wine's services inherit the first process's
# stdout, and a test run holding that pipe would wait on it forever).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
OMBREL_WINE=/usr/lib/wine/wine64
OMBREL_WINESERVER=/usr/lib/wine/wineserver64
[ -x "$OMBREL_WINESERVER" ] || OMBREL_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# True when this prefix's desktop process runs (other prefixes may have their own).
wine_desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

wine_start() {
  mkdir -p "$WINEPREFIX"
  "$OMBREL_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  timeout 300 "$OMBREL_WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
  # The desktop process: a shell launch starts it on demand, and one started from inside a test
  # inherits the test's output pipe and holds CTest for its whole idle timeout (about 20 s).
  if ! wine_desktop_running; then
    (setsid "$OMBREL_WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 &)
    for _ in $(seq 100); do
      wine_desktop_running && break
      sleep 0.1
    done
  fi
}

wine_stop() {
  "$OMBREL_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}
