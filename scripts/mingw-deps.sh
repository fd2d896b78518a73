#!/usr/bin/env bash
# Builds the text libraries the Windows companion links (FreeType with libpng and zlib, HarfBuzz,
# FriBidi, utf8proc) from Debian's own source packages, at the versions of the Linux development
# packages installed here, cross-compiled with MinGW-w64 as static libraries. The result is cached
# outside the checkout by version, so a second build reuses it. Prints the install prefix.
#
#   scripts/mingw-deps.sh            build if needed, print the prefix
#   OMBREL_DEPS_CACHE=DIR            where the cache lives (default ~/.cache/ombrel/mingw-deps)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cache="${OMBREL_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrel/mingw-deps}"

# Source package <- the Linux -dev package whose version we match.
packages=(zlib:zlib1g-dev libpng1.6:libpng-dev freetype:libfreetype-dev harfbuzz:libharfbuzz-dev
          fribidi:libfribidi-dev utf8proc:libutf8proc-dev)
versions=""
for entry in "${packages[@]}"; do
  source="${entry%%:*}" binary="${entry#*:}"
  version="$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)"
  [ -n "$version" ] || { echo "mingw-deps: $binary is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
  versions+="$source=$version "
done
key="$( (echo "$versions"; cat "$0") | sha256sum | cut -c1-16)"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix cmake meson ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { echo "mingw-deps: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work="$cache/work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src" "$prefix"
log="$work/build.log"
echo "mingw-deps: building ${versions}into $prefix (log: $log)" >&2
apt=(apt-get -q -o "Dir::Etc::SourceList=$here/cmake/debian-sources/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o Debug::NoLocking=1
     -o APT::Sandbox::User=root)
"${apt[@]}" update >>"$log" 2>&1

cd "$work/src"
for entry in $versions; do
  source="${entry%%=*}" version="${entry#*=}"
  # The exact version; failing that (the archive moved on), the newest of the same upstream release.
  # The exact version; failing that (the archive moved on, or lacks a file), the other Debian
  # revisions of the same upstream release, newest first.
  upstream="${version#*:}"; upstream="${upstream%-*}"
  candidates="$version $(apt-cache -o "Dir::Etc::SourceList=$here/cmake/debian-sources/sources.list" \
    -o Dir::Etc::SourceParts=/dev/null -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" \
    showsrc "$source" 2>/dev/null | sed -n 's/^Version: //p' | grep -F -- "$upstream-" | sort -Vru || true)"
  fetched=""
  for candidate in $candidates; do
    if "${apt[@]}" source --download-only --only-source "$source=$candidate" >>"$log" 2>&1; then
      fetched="$candidate"; break
    fi
    rm -f "$source"_*
  done
  [ -n "$fetched" ] || { echo "mingw-deps: cannot fetch the source of $source $version (see $log)" >&2; exit 1; }
  [ "$fetched" = "$version" ] || echo "mingw-deps: $source $version is no longer in the archive; using $fetched" >&2
  dsc="$(ls "$source"_*.dsc | head -1)"
  dpkg-source -x --skip-debianization "$dsc" "$source" >>"$log" 2>&1
  rm -f "$source"_*.tar.* "$source"_*.dsc
done

cat > "$work/cross.cmake" <<CROSS
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH $prefix /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CROSS
cat > "$work/cross.meson" <<CROSS
[binaries]
c = 'x86_64-w64-mingw32-gcc-posix'
cpp = 'x86_64-w64-mingw32-g++-posix'
ar = 'x86_64-w64-mingw32-ar'
strip = 'x86_64-w64-mingw32-strip'
windres = 'x86_64-w64-mingw32-windres'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
jobs="$(nproc)"
cmake_build() { # folder, options...
  local dir="$1"; shift
  cmake -S "$dir" -B "$dir/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/cross.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >>"$log" 2>&1
  cmake --build "$dir/_build" -j "$jobs" >>"$log" 2>&1
  cmake --install "$dir/_build" >>"$log" 2>&1
}
step() { echo "mingw-deps: $1" >&2; }

step zlib
# Only the static library: Debian's source leaves out the DLL's resource file.
cmake -S zlib -B zlib/_build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/cross.cmake" -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1
cmake --build zlib/_build --target zlibstatic -j "$jobs" >>"$log" 2>&1
install -D -m644 zlib/_build/libzlibstatic.a "$prefix/lib/libz.a"
install -D -m644 -t "$prefix/include" zlib/zlib.h zlib/_build/zconf.h

step libpng
cmake_build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"

step freetype
cmake_build freetype -DFT_REQUIRE_PNG=ON -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DPNG_PNG_INCLUDE_DIR="$prefix/include" -DPNG_LIBRARY="$prefix/lib/libpng16.a" \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"

step harfbuzz
cmake_build harfbuzz -DHB_HAVE_FREETYPE=OFF -DHB_BUILD_SUBSET=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF \
  -DHB_HAVE_GOBJECT=OFF -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_GDI=OFF -DHB_HAVE_DIRECTWRITE=OFF -DHB_BUILD_TESTS=OFF

step fribidi
meson setup fribidi/_build fribidi --cross-file "$work/cross.meson" --prefix "$prefix" --libdir lib \
  --buildtype release -Ddefault_library=static -Ddocs=false >>"$log" 2>&1
ninja -C fribidi/_build -j "$jobs" lib/libfribidi.a >>"$log" 2>&1
install -D -m644 fribidi/_build/lib/libfribidi.a "$prefix/lib/libfribidi.a"
mkdir -p "$prefix/include/fribidi"
install -m644 fribidi/lib/fribidi*.h fribidi/_build/lib/fribidi-config.h fribidi/_build/lib/fribidi-unicode-version.h \
  "$prefix/include/fribidi/" 2>>"$log" || install -m644 fribidi/lib/fribidi*.h fribidi/_build/lib/fribidi-config.h "$prefix/include/fribidi/"

step utf8proc
x86_64-w64-mingw32-gcc-posix -O2 -DUTF8PROC_STATIC -c utf8proc/utf8proc.c -o utf8proc/utf8proc.o >>"$log" 2>&1
x86_64-w64-mingw32-ar rcs "$prefix/lib/libutf8proc.a" utf8proc/utf8proc.o
install -D -m644 utf8proc/utf8proc.h "$prefix/include/utf8proc.h"

echo "$versions" > "$prefix/versions.txt"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
