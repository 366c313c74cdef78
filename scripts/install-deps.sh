#!/usr/bin/env bash
# Installs every Debian package the till needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld clang libclang-rt-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  qt6-httpserver-dev qt6-websockets-dev qt6-charts-dev qt6-svg-dev
  libqt6svg6 qt6-qpa-plugins qt6-image-formats-plugins libgl-dev libqt6opengl6-dev libxkbcommon-dev
  qcoro-qt6-dev nlohmann-json3-dev
  libsqlite3-dev libxxhash-dev libssl-dev libqrencode-dev zlib1g-dev
  libxlsxwriter-dev libpoppler-qt6-dev qtkeychain-qt6-dev libcups2-dev
  cups
  libgtest-dev libgmock-dev googletest libbenchmark-dev python3 python3-openpyxl
  tzdata fonts-noto-mono xvfb xauth chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
