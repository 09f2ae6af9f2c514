#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), then configures and builds.
# Safe to run repeatedly: installs only what is missing, builds only what changed.
# EXTRA_PACKAGES adds Debian packages (the test command adds the browser and the X tools).
set -euo pipefail
cd "$(dirname "$0")/.."

SYSTEM_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libcpp-httplib-dev libkainjow-mustache-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev
  libzip-dev zlib1g-dev libpugixml-dev libxlsxwriter-dev libuchardet-dev libutf8proc-dev
  libcurl4-openssl-dev libssl-dev libfmt-dev libspdlog-dev libgtest-dev
  libwebkit2gtk-4.1-dev
)

missing=()
for pkg in "${SYSTEM_PACKAGES[@]}" ${EXTRA_PACKAGES:-}; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# Node.js may come from elsewhere than Debian; install Debian's only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installiere Systempakete: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Browser assets come from npm and are copied into static/vendor (the app runs offline).
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
mkdir -p static/vendor/bootstrap static/vendor/bootstrap-icons/fonts static/vendor/chartjs static/vendor/tabulator static/vendor/axe-core
cp -u node_modules/bootstrap/dist/css/bootstrap.min.css node_modules/bootstrap/dist/js/bootstrap.bundle.min.js static/vendor/bootstrap/
cp -u node_modules/bootstrap-icons/font/bootstrap-icons.min.css static/vendor/bootstrap-icons/
cp -u node_modules/bootstrap-icons/font/fonts/* static/vendor/bootstrap-icons/fonts/
cp -u node_modules/chart.js/dist/chart.umd.min.js static/vendor/chartjs/
cp -u node_modules/tabulator-tables/dist/js/tabulator.min.js node_modules/tabulator-tables/dist/css/tabulator_bootstrap5.min.css static/vendor/tabulator/
# axe-core is for the accessibility test only; no page links it.
cp -u node_modules/axe-core/axe.min.js static/vendor/axe-core/

build_type="${BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
fi
cmake --build build
