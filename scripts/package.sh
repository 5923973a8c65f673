#!/usr/bin/env bash
# Makes the packages into dist/:
#   kinetrim_VERSION_amd64.deb: kinetrim-cli with its man page and shell
#     completions, the Qt dialog with its desktop entry and icons, the
#     licence, and the dependencies declared from what the programs link;
#   kinetrim-VERSION-windows.zip, when the Windows build can be made:
#     kinetrim.exe, kinetrim-cli.exe, README, LICENSE and
#     third_party_licenses/ (GIF and WebP input and --max included, their
#     libraries built from Debian's sources by mingw-animation-libs.sh).
# With --check, both exes are run from the unpacked zip under wine (the
# command line: --version and one real file; the dialog: it starts and is
# closed), and the .deb is installed with apt-get in a fresh Debian 12 root
# (debootstrap, cached as /tmp/kinetrim-package-root.tar) and
# kinetrim-cli --version run there.
# Usage: bash scripts/package.sh [--check] [--deb-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KINETRIM_JOBS:-$(nproc)}
check=0 windows=1
for argument in "$@"; do
    case "$argument" in
        --check) check=1 ;;
        --deb-only) windows=0 ;;
        *) echo "usage: bash scripts/package.sh [--check] [--deb-only]" >&2; exit 2 ;;
    esac
done
mkdir -p dist

# ---- Debian package ---------------------------------------------------------
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKINETRIM_BUILD_QT=ON -DKINETRIM_BUILD_TESTS=OFF -DKINETRIM_BUILD_LIBRARY=OFF >/dev/null
cmake --build build-package -j "$jobs"
rm -f dist/kinetrim_*.deb
(cd build-package && cpack -G DEB -B "$root/build-package/cpack" >/dev/null)
cp build-package/cpack/kinetrim_*.deb dist/
deb=$(ls dist/kinetrim_*.deb)
contents=$(dpkg-deb --contents "$deb")
for f in usr/bin/kinetrim-cli usr/bin/kinetrim usr/share/man/man1/kinetrim-cli.1 \
         usr/share/applications/kinetrim.desktop usr/share/icons/hicolor/48x48/apps/kinetrim.png \
         usr/share/bash-completion/completions/kinetrim-cli usr/share/zsh/vendor-completions/_kinetrim-cli \
         usr/share/fish/vendor_completions.d/kinetrim-cli.fish usr/share/doc/kinetrim/copyright; do
    grep -q " \./$f\$" <<<"$contents" || { echo "package: $deb lacks /$f" >&2; exit 1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 zlib1g libqt6widgets6; do
    grep -q "$lib" <<<"$depends" || { echo "package: $deb does not depend on $lib ($depends)" >&2; exit 1; }
done
echo "package: $deb ($(du -k "$deb" | cut -f1) KB), depends on: $depends"

# ---- Windows zip --------------------------------------------------------------
if [ "$windows" = 0 ]; then
    :
elif command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    bash scripts/mingw-animation-libs.sh build-win-deps/prefix
    # A build of its own: the test stage's build-win has its tests and hooks.
    cmake -S . -B build-win-package -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=OFF -DKINETRIM_WITH_ANIMATION_LIBS=ON \
        -DKINETRIM_WITH_MAX=ON -DKINETRIM_BUILD_CLI=ON >/dev/null
    cmake --build build-win-package -j "$jobs" --target kinetrim kinetrim-cli
    stage=$(mktemp -d)
    cmake --install build-win-package --prefix "$stage/kinetrim" >/dev/null
    cp README.md "$stage/kinetrim/README.md"
    version=$(sed -n 's/^project(kinetrim VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    zip_file="$root/dist/kinetrim-$version-windows.zip"
    rm -f "$zip_file"
    (cd "$stage" && cmake -E tar cf "$zip_file" --format=zip kinetrim)
    rm -rf "$stage"
    listing=$(cmake -E tar tf "$zip_file")
    for f in kinetrim.exe kinetrim-cli.exe README.md LICENSE.txt third_party_licenses/README.txt; do
        grep -qx "kinetrim/$f" <<<"$listing" || { echo "package: $zip_file lacks kinetrim/$f" >&2; exit 1; }
    done
    # Every library linked in has its licence in the zip.
    for f in $(ls third_party_licenses); do
        grep -qx "kinetrim/third_party_licenses/$f" <<<"$listing" ||
            { echo "package: $zip_file lacks kinetrim/third_party_licenses/$f" >&2; exit 1; }
    done
    echo "package: $zip_file ($(du -k "$zip_file" | cut -f1) KB)"
    [ "$check" = 1 ] && bash scripts/check-windows-zip.sh "$zip_file"
else
    echo "package: no mingw-w64 compiler, no Windows zip (scripts/setup.sh installs it)"
fi

[ "$check" = 1 ] || exit 0

# ---- Check: install the .deb on a fresh Debian 12 ---------------------------
[ "$(id -u)" = 0 ] || { echo "package: --check needs root (debootstrap, chroot)" >&2; exit 1; }
cache=/tmp/kinetrim-package-root.tar
mirror=$(grep -h -o -E 'https?://[^ ]+/debian/?' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v -E 'snapshot|security' | head -n 1 || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
if [ ! -f "$cache" ]; then
    command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
    base=$(mktemp -d /tmp/kinetrim-package-base-XXXX)
    debootstrap --variant=minbase bookworm "$base" "$mirror" >/tmp/kinetrim-package-debootstrap.log 2>&1 ||
        { echo "package: debootstrap failed (/tmp/kinetrim-package-debootstrap.log)" >&2; exit 1; }
    tar -C "$base" -cf "$cache" . && rm -rf "$base"
fi
fresh=$(mktemp -d /tmp/kinetrim-package-root-XXXX)
tar -C "$fresh" -xf "$cache"
cp /etc/resolv.conf "$fresh/etc/resolv.conf"
mkdir -p "$fresh/usr/local/share/ca-certificates" "$fresh/etc/ssl/certs"
cp /usr/local/share/ca-certificates/* "$fresh/usr/local/share/ca-certificates/" 2>/dev/null || true
cp /etc/ssl/certs/ca-certificates.crt "$fresh/etc/ssl/certs/ca-certificates.crt" 2>/dev/null || true
for m in proc sys dev; do mount --bind "/$m" "$fresh/$m"; done
cleanup() {
    for m in dev sys proc; do umount "$fresh/$m" 2>/dev/null || umount -l "$fresh/$m"; done
    rm -rf "$fresh"
}
trap cleanup EXIT
cp "$deb" "$fresh/tmp/"
in_fresh() { chroot "$fresh" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash -c "$1"; }
in_fresh "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$(basename "$deb")" \
    >/tmp/kinetrim-package-install.log 2>&1 ||
    { tail -20 /tmp/kinetrim-package-install.log; echo "package: apt-get install failed" >&2; exit 1; }
version_line=$(in_fresh "kinetrim-cli --version")
[[ "$version_line" =~ ^kinetrim-cli\ [0-9]+\.[0-9]+$ ]] || { echo "package: kinetrim-cli --version: $version_line" >&2; exit 1; }
in_fresh "cp /usr/share/doc/kinetrim/copyright /tmp/x && test -x /usr/bin/kinetrim && man -w kinetrim-cli >/dev/null 2>&1 || test -f /usr/share/man/man1/kinetrim-cli.1.gz -o -f /usr/share/man/man1/kinetrim-cli.1"
echo "package: installed on a fresh Debian 12: $version_line"
