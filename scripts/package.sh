#!/usr/bin/env bash
# Builds the Debian package with CPack into out/package/: the tree under the
# compiled-in prefix (default /opt/talvo/ostrel4), the systemd user units in
# /usr/lib/systemd/user, the pkg-config file on pkg-config's path, the library
# folder on the dynamic linker's, and dependencies from the binaries (shlibs).
# Then unpacks it into a scratch folder and checks that tree as an install is
# checked (scripts/check-install.sh), and runs lintian when it is installed.
#   ./scripts/package.sh [extra cmake arguments, e.g. -DCMAKE_INSTALL_PREFIX=...]
# OSTREL_DEB_REVISION (default 1) is the Debian revision: 4.0.0-<revision>.
set -euo pipefail
cd "$(dirname "$0")/.."

OSTREL_PACKAGE=1 ./scripts/deps.sh
build=build-package
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON \
    -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF -DOSTREL_FUZZ=OFF \
    -DOSTREL_DEB_PACKAGE=ON -DOSTREL_DEB_REVISION="${OSTREL_DEB_REVISION:-1}" \
    -DOSTREL_SYSTEMD_USER_UNIT_DIR=/usr/lib/systemd/user "$@" >/dev/null
cmake --build "$build" -j"$jobs"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
multiarch=$(sed -n 's/^CMAKE_LIBRARY_ARCHITECTURE:[A-Z]*=//p' "$build/CMakeFiles"/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n 1)
multiarch=${multiarch:-$(dpkg-architecture -qDEB_HOST_MULTIARCH)}

out="$PWD/out/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/*.deb)
echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
echo "== the unpacked package"
./scripts/check-install.sh --tree "$scratch$prefix" --prefix "$prefix" \
    --units "$scratch/usr/lib/systemd/user" --pkgconfig "$scratch/usr/lib/$multiarch/pkgconfig"

if command -v lintian >/dev/null; then
    echo "== lintian"
    lintian --info --fail-on error,warning "$deb"
    echo "lintian: no errors or warnings"
else
    echo "note: lintian is not installed (OSTREL_PACKAGE=1 ./scripts/deps.sh installs it); not run"
fi
