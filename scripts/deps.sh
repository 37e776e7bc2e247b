#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, and only
# those missing: a fresh machine gets everything, a prepared one is untouched.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libxml2-dev zlib1g-dev libboost-dev libproxy-dev libsystemd-dev
  # JSON of the identity library's OAuth exchanges.
  libjson-c-dev
  # Signed update channels: verification (libsodium) and the publisher's
  # signing tool, which the tests and the demo use as publishers do.
  libsodium-dev minisign
  libgtest-dev libgmock-dev libbenchmark-dev
  # Tests and benchmarks use these as real peers and fixtures (python3-authlib:
  # the identity tests' OAuth 2.0 server).
  python3 python3-authlib unzip zip openssl libssl-dev curl util-linux libzip-dev libmsgpack-cxx-dev
  # A forward proxy for the proxy tests, and the script engine libproxy needs
  # to evaluate proxy auto-configuration scripts.
  tinyproxy-bin libproxy1-plugin-webkit
  systemd  # systemd-socket-activate starts the agent as the user service manager does
  # The update tests and the demo publish manifests and archives through it.
  nginx
  # A second real update server for the tests (compression, redirects, TLS).
  lighttpd lighttpd-mod-openssl
  # The desktop-entry tests compare launches with GLib's Gio, through Python.
  python3-gi gir1.2-glib-2.0
)
if [ "${OSTREL_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# scripts/package.sh: CPack's dependency scan and the package checker.
if [ "${OSTREL_PACKAGE:-0}" = 1 ]; then
  packages+=(dpkg-dev file lintian)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The mirror's name or a download fails now and then for a moment: a few
# tries, a little apart, before giving up.
for attempt in 1 2 3; do
  if { "${sudo_cmd[@]}" apt-get update -qq && \
       "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    exit 0
  fi
  [ "$attempt" -eq 3 ] || sleep $((attempt * 10))
done
cat "$log" >&2
echo "Installing packages failed." >&2
exit 1
