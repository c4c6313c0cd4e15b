#!/usr/bin/env bash
# Builds a release build and the Debian packages ipcamera-tools and ipcamera from it; their
# paths are the last two lines printed, ipcamera-tools first.
#   bash scripts/package.sh [BUILD_DIR]   (default: build-package/)
# IPCAMERA_PACKAGES_READY=1 leaves the machine's packages alone (the package test sets it);
# IPCAMERA_JOBS sets the number of compile jobs (default: one per processor).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="${1:-$ROOT/build-package}"
JOBS="${IPCAMERA_JOBS:-$JOBS}"
if [[ "${IPCAMERA_PACKAGES_READY:-}" != 1 ]]; then
    ensure_packages
fi

# Debian's own flags, every hardening feature on. Run from the sources, whose path the
# reproducibility flags map away.
buildflag() {
    (cd "$ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
# Without -g: the package ships no debug symbols, and the window's embedded uploader is the
# build output as it is, which stripping the window never reaches.
cxxflags="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS | sed -E 's/(^| )-g( |$)/ /')"
ldflags="$(buildflag LDFLAGS)"

# A folder of its own: the test cases and the sanitizer options of the other builds stay out.
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DIPCAMERA_BUILD_TESTS=OFF \
    -DIPCAMERA_SANITIZE=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"

rm -f "$BUILD"/ipcamera_*.deb "$BUILD"/ipcamera-tools_*.deb
(cd "$BUILD" && cpack -G DEB)
shopt -s nullglob
folder="$(cd "$BUILD" && pwd)"
for name in ipcamera-tools ipcamera; do
    packages=("$folder/${name}"_*.deb)
    if ((${#packages[@]} != 1)); then
        echo "cpack made no $name package in $BUILD" >&2
        exit 1
    fi
    paths+=("${packages[0]}")
done
printf '%s\n' "${paths[@]}"
