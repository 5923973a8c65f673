#!/usr/bin/env bash
# giflib and libwebp (GIF and WebP input) and libdeflate and zopfli (--max)
# for the Windows cross build, from Debian's own source packages: adds a
# deb-src entry for the configured Debian mirrors, fetches the sources with
# apt-get source, and builds static libraries with mingw-w64 into PREFIX
# (default build-win-deps/prefix): include/, lib/ and licences/ (their
# COPYING files). Nothing is fetched from elsewhere. Safe to run again: a
# prefix that is complete is left as it is.
#   scripts/mingw-animation-libs.sh [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$(realpath -m "${1:-build-win-deps/prefix}")
jobs=${KINETRIM_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
complete=1
for lib in gif webpdemux webpmux deflate zopfli; do
    [ -f "$prefix/lib/lib$lib.a" ] || complete=0
done
[ "$complete" = 0 ] || exit 0
work=$(dirname "$prefix")/src
mkdir -p "$work" "$prefix/include" "$prefix/lib" "$prefix/licences"

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
list=/etc/apt/sources.list.d/kinetrim-deb-src.sources
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    # The suites and keys of the binary entries, as source entries.
    $sudo tee "$list" >/dev/null <<'SOURCES'
# Debian's source packages, for the Windows cross build of giflib, libwebp,
# libdeflate and zopfli (scripts/mingw-animation-libs.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -qq
fi
if ! command -v dpkg-source >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
fi
# The downloaded source packages are kept in a cache outside the tree, so a
# fresh clone builds without the network; a download is tried three times.
cache=${KINETRIM_SOURCE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/cache}/.cache}/kinetrim/debian-sources}
mkdir -p "$cache"
fetch_source() {
    local package=$1 attempt
    if ! ls "$cache/$package"_*.dsc >/dev/null 2>&1; then
        for attempt in 1 2 3; do
            (cd "$cache" && apt-get source -qq --download-only "$package" >/dev/null) && break
            [ "$attempt" = 3 ] && { echo "mingw-animation-libs: apt-get source $package failed" >&2; return 1; }
            sleep $((attempt * 10))
        done
    fi
    dpkg-source -x -q "$(ls "$cache/$package"_*.dsc | sort -V | tail -1)" >/dev/null
}
cd "$work"
for package in giflib libwebp libdeflate zopfli; do
    ls -d "$package"-*/ >/dev/null 2>&1 || fetch_source "$package"
done
gif_dir=$(ls -d giflib-*/ | head -1)
webp_dir=$(ls -d libwebp-*/ | head -1)
deflate_dir=$(ls -d libdeflate-*/ | head -1)
zopfli_dir=$(ls -d zopfli-*/ | head -1)

# giflib: the library's own sources, as its Makefile lists them.
mkdir -p gif-build
for c in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    "$triple-gcc-posix" -O2 -Wall -c "$gif_dir/$c.c" -o "gif-build/$c.o"
done
rm -f "$prefix/lib/libgif.a"
"$triple-ar" rcs "$prefix/lib/libgif.a" gif-build/*.o
cp "$gif_dir/gif_lib.h" "$prefix/include/"
cp "$gif_dir/COPYING" "$prefix/licences/giflib.txt"

# libwebp: its CMake build, the libraries only.
cmake -S "$webp_dir" -B webp-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_USE_THREAD=OFF >/dev/null
cmake --build webp-build -j "$jobs" >/dev/null
cmake --install webp-build >/dev/null
cp "$webp_dir/COPYING" "$prefix/licences/libwebp.txt"
cp "$webp_dir/PATENTS" "$prefix/licences/libwebp-PATENTS.txt"

# libdeflate: its Makefile, which knows a mingw compiler (and names the
# static library libdeflatestatic.lib there), the static library only.
make -C "$deflate_dir" -j "$jobs" CC="$triple-gcc-posix" AR="$triple-ar" libdeflatestatic.lib >/dev/null
cp "$deflate_dir/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$deflate_dir/libdeflate.h" "$prefix/include/"
cp "$deflate_dir/COPYING" "$prefix/licences/libdeflate.txt"

# zopfli: the library's sources, as its Makefile lists them (ZOPFLILIB_SRC).
mkdir -p zopfli-build "$prefix/include/zopfli"
for c in blocksplitter cache deflate gzip_container hash katajainen lz77 squeeze tree util zlib_container zopfli_lib; do
    "$triple-gcc-posix" -O2 -Wall -Wno-unused-function -c "$zopfli_dir/src/zopfli/$c.c" -o "zopfli-build/$c.o"
done
rm -f "$prefix/lib/libzopfli.a"
"$triple-ar" rcs "$prefix/lib/libzopfli.a" zopfli-build/*.o
cp "$zopfli_dir"/src/zopfli/*.h "$prefix/include/zopfli/"
cp "$zopfli_dir/COPYING" "$prefix/licences/zopfli.txt"
