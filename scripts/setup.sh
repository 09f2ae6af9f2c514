#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), then configures and builds.
# Safe to run repeatedly: installs only what is missing, builds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

SYSTEM_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libcpp-httplib-dev libkainjow-mustache-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev
  libzip-dev libpugixml-dev libxlsxwriter-dev libuchardet-dev libutf8proc-dev
  libcurl4-openssl-dev libfmt-dev libspdlog-dev libgtest-dev
)

missing=()
for pkg in "${SYSTEM_PACKAGES[@]}" ${EXTRA_PACKAGES:-}; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installiere Systempakete: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
fi
cmake --build build
